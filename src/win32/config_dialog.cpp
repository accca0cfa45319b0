/*
 * Shows the configuration editor as a modal Win32 dialog built from an in-memory template that has
 * no controls. Run passes `this` through DialogBoxIndirectParamW; WM_INITDIALOG stores it in
 * DWLP_USER, and OnInit then creates the labels, edits, tooltips, notes and buttons, all scaled by
 * the screen fonts, sizes the window to them and centres it. The Save and Test clicks go to the
 * ConfigEditor presenter, which calls back through the ConfigView methods here to read and write
 * fields, show boxes and close.
 */
#include "win32/config_dialog.h"

#include <commctrl.h>

#include "win32/control_ids.h"
#include "win32/wide_text.h"

namespace veltra {
namespace {

using win32::Wide;

// A dialog template without controls (they are made when it opens): the style, an empty
// menu and class, and an empty caption (set when it opens).
struct alignas(4) EmptyDialogTemplate {
  // DLGTEMPLATE must be DWORD-aligned, hence alignas(4); cdit stays 0, so the dialog starts with
  // no controls.
  DLGTEMPLATE dialog;
  WORD menu = 0;
  WORD window_class = 0;
  // The three words after the header are, in order, the menu, the class and the caption; 0 for
  // menu and class means none.
  wchar_t caption[1] = L"";
};

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

}  // namespace

void Win32ConfigDialog::Run(HWND owner) {
  EmptyDialogTemplate empty{};
  empty.dialog.style = kDialogStyle;
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &empty.dialog, owner, &DialogProc,
                          reinterpret_cast<LPARAM>(this));
  // The handle is void once the dialog has ended; clearing it keeps Handle() from returning a
  // stale window.
  dialog_ = nullptr;
}

HWND Win32ConfigDialog::Add(const wchar_t* window_class, const std::wstring& text, DWORD style,
                            int id, int x, int y, int width, int height, DWORD ex_style) {
  // Coordinates are in unscaled pixels and scaled here; for a child window the id is passed in the
  // HMENU slot.
  HWND control = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                 Scale(x), Scale(y), Scale(width), Scale(height), dialog_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.Font()), FALSE);
  return control;
}

void Win32ConfigDialog::OnInit(HWND dialog) {
  dialog_ = dialog;
  SetWindowTextW(dialog, Wide(window::kEditorCaption).c_str());

  HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  // Without a maximum width a tooltip stays on one line; with it, long tips wrap.
  SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, Scale(700));  // the port 5 sample is long

  constexpr int kRow = 28, kTop = 12, kLabelX = 12, kEditX = 92, kEditW = 230, kNoteX = 332;
  int y = kTop;
  for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) {
    const window::ConfigField& f = window::kConfigFields[i];
    // Each label sits 3 pixels lower than its 22-pixel edit, so its text lines up with the edit's
    // text.
    Add(L"STATIC", Wide(f.label), SS_LEFT | SS_NOPREFIX, -1, kLabelX, y + 3, kEditX - kLabelX - 4, 18);
    DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
    if (i == window::kPasswordField) style |= ES_PASSWORD;
    HWND edit = Add(L"EDIT", L"", style, win32::kFirstFieldId + static_cast<int>(i), kEditX, y,
                    kEditW, 22, WS_EX_CLIENTEDGE);
    if (i == window::kPasswordField) SendMessageW(edit, EM_SETPASSWORDCHAR, L'*', 0);
    // The grey placeholder (common controls 6), shown also while the field has the focus.
    SendMessageW(edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Wide(f.placeholder).c_str()));
    std::wstring tip = Wide(f.tooltip);
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTF_SUBCLASS lets the tooltip see the edit's mouse messages itself; with TTF_IDISHWND, uId
    // is the edit's handle, not an id.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(edit);
    tool.lpszText = tip.data();
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (f.note) Add(L"STATIC", Wide(f.note), SS_LEFT | SS_NOPREFIX, -1, kNoteX, y + 3, 270, 18);
    fields_[i] = edit;
    y += kRow;
  }
  y += 8;
  save_ = Add(L"BUTTON", Wide(window::kSaveCaption), WS_TABSTOP | BS_PUSHBUTTON, win32::kSaveId,
              kLabelX, y, 100, 30);
  test_ = Add(L"BUTTON", Wide(window::kTestCaption), WS_TABSTOP | BS_PUSHBUTTON, win32::kTestId,
              kEditX + 30, y, 100, 30);
  y += 30 + 12;

  // Filled after every field exists, because the presenter writes through SetFieldText, which uses
  // fields_.
  editor_.Fill(*this);

  // The size the controls need, centred on the desktop's work area (not over the window).
  RECT outer{0, 0, Scale(kNoteX + 270 + 12), Scale(y)};
  AdjustWindowRectEx(&outer, kDialogStyle, FALSE, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT desktop;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
  SetWindowPos(dialog, nullptr, desktop.left + (desktop.right - desktop.left - width) / 2,
               desktop.top + (desktop.bottom - desktop.top - height) / 2, width, height,
               SWP_NOZORDER);
}

INT_PTR CALLBACK Win32ConfigDialog::DialogProc(HWND dialog, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // Messages that come before WM_INITDIALOG find DWLP_USER still 0, and the null check below
    // turns them away.
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* self = reinterpret_cast<Win32ConfigDialog*>(lparam);
    self->OnInit(dialog);
    SetFocus(self->fields_[0]);
    // FALSE keeps the dialog manager from moving the focus to a control of its own choice.
    return FALSE;  // the focus is set
  }
  auto* self = reinterpret_cast<Win32ConfigDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!self) return FALSE;
  if (message == WM_CLOSE) {  // the close box or Alt+F4
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wparam);
  // Only clicks count; other notifications from the buttons fall through.
  if (HIWORD(wparam) == BN_CLICKED && id == win32::kSaveId) {
    self->editor_.Save(*self);
    return TRUE;
  }
  if (HIWORD(wparam) == BN_CLICKED && id == win32::kTestId) {
    self->editor_.Test(*self);
    return TRUE;
  }
  // Esc (IDCANCEL; the close box comes as WM_CLOSE above) and Enter (IDOK) close nothing:
  // closing restarts the program.
  return id == IDCANCEL || id == IDOK;
}

std::string Win32ConfigDialog::FieldText(std::size_t field) const {
  return win32::Utf8(win32::TextOf(fields_[field]));
}

void Win32ConfigDialog::SetFieldText(std::size_t field, const std::string& text) {
  SetWindowTextW(fields_[field], Wide(text).c_str());
}

void Win32ConfigDialog::FocusTestButton() {
  // With lParam TRUE, wParam is the control's handle; WM_NEXTDLGCTL also moves the default-button
  // border, which SetFocus does not.
  SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(test_), TRUE);
}

void Win32ConfigDialog::ShowBox(const std::string& text) {
  // Owned by the editor, so the editor is disabled while its box is up.
  MessageBoxW(dialog_, Wide(text).c_str(), Wide(window::kEditorCaption).c_str(), MB_OK);
}

bool Win32ConfigDialog::AskYesNo(const std::string& question) {
  return MessageBoxW(dialog_, Wide(question).c_str(), Wide(window::kEditorCaption).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Ends the modal loop, so DialogBoxIndirectParamW in Run returns.
void Win32ConfigDialog::Close() { EndDialog(dialog_, IDOK); }

}  // namespace veltra
