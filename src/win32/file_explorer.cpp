#include "win32/file_explorer.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>

#include "win32/wide_text.h"

namespace veltra {
namespace {

// ShellExecuteEx may hand the work to shell extensions that need COM on the calling thread
// (Microsoft's remarks on ShellExecuteEx); an apartment set up here is taken down again.
class ComForShell {
 public:
  ComForShell()
      : initialised_(SUCCEEDED(
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (initialised_) CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  const bool initialised_;
};

}  // namespace

void OpenFileExplorer(const std::string& folder) {
  ComForShell com;
  const std::wstring path = win32::Wide(folder);
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof(run);
  // NOASYNC: the process ends right after Find Target, so the call must finish its work
  // before it returns. NO_UI: a failure is said in the window's own box.
  run.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  run.lpVerb = L"explore";
  run.lpFile = path.c_str();
  run.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&run)) {
    throw std::runtime_error("Cannot open the file explorer on " + folder + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
}

}  // namespace veltra
