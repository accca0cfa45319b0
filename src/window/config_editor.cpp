#include "window/config_editor.h"

#include <filesystem>

#include "base/text.h"
#include "config/startup.h"
#include "platform/platform.h"
#include "window/window_texts.h"

namespace veltra {

ConfigEditor::ConfigEditor(const std::string& exe_folder, TServiceSettings& settings,
                           std::function<void()> test_connection,
                           std::function<void(const std::string&)> show_box)
    : settings_(settings),
      test_connection_(std::move(test_connection)),
      show_box_(std::move(show_box)) {
  const std::string path = ConfigFilePath(exe_folder);
  std::error_code unexaminable;  // a file the system cannot examine counts as missing
  if (!std::filesystem::exists(PathFromUtf8(path), unexaminable)) {
    show_box_(" Not FileExists : " + path);
    return;
  }
  ini_ = std::make_unique<IniFile>(PathFromUtf8(path));
  try {
    settings_.Auto_Start = StrToBool(ini_->ReadKey(kConfigSection, "Auto_Start"));
  } catch (const ConversionError& e) {
    // The editor has no control for it: Save leaves the operator's text alone rather than
    // replace it with a value that was never read.
    auto_start_readable_ = false;
    show_box_(e.what());
  }
}

void ConfigEditor::Fill(ConfigView& view) const {
  if (!ini_) return;
  for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) {
    if (i == window::kPasswordField) continue;  // the stored password is never shown
    view.SetFieldText(i, ini_->ReadKey(kConfigSection, window::kConfigFields[i].key));
  }
}

void ConfigEditor::Save(ConfigView& view) {
  if (!ini_) return;
  try {
    if (auto_start_readable_) {
      ini_->WriteKey(kConfigSection, "Auto_Start", settings_.Auto_Start ? "-1" : "0");
    }
    for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) {
      std::string value = Trim(view.FieldText(i));
      if (i == window::kPasswordField) value = PasswordShift(value, ShiftDirection::kHide);
      ini_->WriteKey(kConfigSection, window::kConfigFields[i].key, value);
    }
  } catch (const std::exception& e) {
    // The keys after the refused one stay as they were; Save ends here.
    return view.ShowBox(e.what());
  }
  view.FocusTestButton();
}

void ConfigEditor::Test(ConfigView& view) {
  try {
    test_connection_();
  } catch (const std::exception& e) {
    return view.ShowBox(e.what());
  }
  if (view.AskYesNo(window::kConnectedQuestion)) view.Close();
}

}  // namespace veltra
