// Drives the real Win32 operator window as an operator would, through window messages: the
// window and its service run on a UI thread of their own (as in the program, the service in
// the window's process), the test's thread clicks (BM_CLICK, WM_COMMAND), reads control texts
// back and answers message boxes, which it finds among the UI thread's windows.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "win32/control_ids.h"
#include "win32/main_window.h"
#include "win32/wide_text.h"
#include "window/windowed_service.h"

namespace veltra::testing {

// Polls `done` every 20 ms for up to `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A window's text, asked of its thread with a time limit.
inline std::wstring TextOf(HWND window) {
  wchar_t buffer[8192];
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return L"<no answer>";
  }
  return std::wstring(buffer, copied);
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64];
  const int n = GetClassNameW(window, name, 64);
  return std::wstring(name, n > 0 ? n : 0);
}

// The lines of a memo.
inline std::vector<std::wstring> MemoLines(HWND memo) {
  const std::wstring text = TextOf(memo);
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L"\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::wstring::npos) return lines;
    start = end + 2;
  }
}

class WindowDriver {
 public:
  // Makes the service and its window on `exe_folder` on a UI thread of its own and opens it.
  WindowDriver(std::string exe_folder, const Clock& clock, ProcessHooks hooks) {
    std::promise<void> made;
    auto made_future = made.get_future();
    ui_ = std::thread([this, exe_folder, &clock, hooks = std::move(hooks), &made]() mutable {
      ui_thread_id_ = GetCurrentThreadId();
      WindowedService service(exe_folder, clock, std::move(hooks));
      Win32MainWindow window(service.Window());
      service_ = &service;
      window_ = &window;
      main_ = window.Handle();
      made.set_value();
      exit_code_ = service.Open(window) ? window.RunEventLoop() : 1;
      window_ = nullptr;
      ended_ = true;
    });
    made_future.wait();
  }
  ~WindowDriver() {
    // A test that failed half-way: answer what is left and end the window.
    while (!ended_) {
      for (HWND box : Boxes()) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      PostThreadMessageW(ui_thread_id_, WM_QUIT, 2, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ui_.join();
  }

  HWND Main() const { return main_; }
  DWORD UiThread() const { return ui_thread_id_; }
  // The control with the keyboard focus on the UI thread.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(ui_thread_id_, &info) ? info.hwndFocus : nullptr;
  }
  HWND Control(int id) const { return GetDlgItem(main_, id); }
  std::wstring Text(int id) const { return TextOf(Control(id)); }
  HWND Switch(const char* name) const {
    for (std::size_t i = 0; i < std::size(window::kSwitches); ++i) {
      if (std::string(window::kSwitches[i].name) == name) {
        return Control(win32::kFirstSwitchId + static_cast<int>(i));
      }
    }
    return nullptr;
  }
  HWND MemoOf(Memo m) const { return Control(win32::kFirstMemoId + static_cast<int>(m)); }
  Win32MainWindow& Window() { return *window_; }
  WindowedService& Service() { return *service_; }

  // The operator's actions, posted so that a box they raise does not hold the test.
  void Click(HWND button) const { PostMessageW(button, BM_CLICK, 0, 0); }
  void Click(int id) const { Click(Control(id)); }
  void Menu(window::MenuItem item) const {
    PostMessageW(main_, WM_COMMAND, MAKEWPARAM(win32::kFirstMenuId + static_cast<int>(item), 0), 0);
  }
  void DoubleClick(HWND control) const {
    PostMessageW(control, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(2, 2));
  }

  // Visible dialogs of the UI thread (message boxes, the editor), optionally by caption.
  std::vector<HWND> Boxes(const std::wstring& caption = L"") const {
    struct Search {
      std::wstring caption;
      std::vector<HWND> found;
    } search{caption, {}};
    EnumThreadWindows(
        ui_thread_id_,
        [](HWND hwnd, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          if (ClassOf(hwnd) == L"#32770" && IsWindowVisible(hwnd) &&
              (s->caption.empty() || TextOf(hwnd) == s->caption)) {
            s->found.push_back(hwnd);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  HWND WaitForBox(const std::wstring& caption, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    HWND box = nullptr;
    WaitFor([&] {
      const auto boxes = Boxes(caption);
      box = boxes.empty() ? nullptr : boxes.front();
      return box != nullptr;
    }, limit);
    return box;
  }
  // The text of a message box: its one static control with text.
  static std::wstring BoxText(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM p) -> BOOL {
          auto* t = reinterpret_cast<std::wstring*>(p);
          if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0) {
            const std::wstring s = TextOf(child);
            if (!s.empty()) {
              *t = s;
              return FALSE;
            }
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
  }
  // Waits for the next message box of the main window, answers it with `button` and returns
  // its text (empty when none came).
  std::wstring AnswerBox(int button = IDOK) const {
    HWND box = WaitForBox(win32::Wide(window::kCaption));
    if (!box) return L"";
    const std::wstring text = BoxText(box);
    PostMessageW(box, WM_COMMAND, button, 0);
    WaitFor([&] { return !IsWindow(box); });
    return text;
  }

  bool Ended() const { return ended_; }
  int ExitCode() const { return exit_code_; }
  bool WaitForEnd() const { return WaitFor([&] { return ended_.load(); }); }

 private:
  std::thread ui_;
  DWORD ui_thread_id_ = 0;
  HWND main_ = nullptr;
  Win32MainWindow* window_ = nullptr;
  WindowedService* service_ = nullptr;
  std::atomic<bool> ended_{false};
  int exit_code_ = -1;
};

}  // namespace veltra::testing
