// The configuration editor drawn with plain Win32 controls: a modal dialog with a fixed
// border and only the close box, centred on the desktop; its fields with tooltips and grey
// placeholder texts, the password masked with '*', Save and "Test ". Its presenter
// (ConfigEditor) loads, saves and tests.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "win32/screen_fonts.h"
#include "window/config_editor.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra {

class Win32ConfigDialog : public ConfigView {
 public:
  explicit Win32ConfigDialog(ConfigEditor& editor) : editor_(editor) {}
  // Shows the dialog over `owner` until it is closed: by the close box (or Alt+F4), or by Yes
  // after a successful Test; Esc closes nothing.
  void Run(HWND owner);
  HWND Handle() const { return dialog_; }

  // ConfigView
  std::string FieldText(std::size_t field) const override;
  void SetFieldText(std::size_t field, const std::string& text) override;
  void FocusTestButton() override;
  void ShowBox(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void Close() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void OnInit(HWND dialog);
  HWND Add(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
           int x, int y, int width, int height, DWORD ex_style = 0);
  int Scale(int pixels) const { return fonts_.Scale(pixels); }

  ConfigEditor& editor_;
  const win32::ScreenFonts fonts_;
  HWND dialog_ = nullptr;
  std::array<HWND, window::kConfigFieldCount> fields_{};
  HWND save_ = nullptr, test_ = nullptr;
};

}  // namespace veltra
