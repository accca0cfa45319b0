// The view contract (tests/window/view_contract.h) on the Win32 window, driven through window
// messages on the test's own thread, which is the window's UI thread here: clicks are the
// controls' own messages (BM_CLICK, a double-click, WM_CONTEXTMENU), colours are what the
// window paints with, and boxes are answered by a timer inside their modal loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "win32/control_ids.h"
#include "win32/main_window.h"
#include "win32/wide_text.h"
#include "tests/win32/window_driver.h"
#include "tests/window/view_contract.h"

namespace veltra::testing {
namespace {

using win32::Utf8;

class Win32ViewProbe;
Win32ViewProbe* g_probe = nullptr;  // the one probe of this thread, for the box timer

class Win32ViewProbe : public ViewProbe {
 public:
  explicit Win32ViewProbe(const std::string& exe_folder) : presenter_(exe_folder), window_(presenter_) {
    g_probe = this;
    box_timer_ = SetTimer(nullptr, 0, 20, &AnswerBoxes);
    window_.ShowWindow();
    Pump();
  }
  ~Win32ViewProbe() override {
    KillTimer(nullptr, box_timer_);
    Pump();  // and the end of the loop that Exit or Find Target asked for
    g_probe = nullptr;
  }

  OperatorWindow& Presenter() override { return presenter_; }
  WindowView& View() override { return window_; }
  bool SettleUntil(const std::function<bool()>& done) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!Pump()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }

  void DoubleClickVersion() override {
    HWND version = Control(win32::kVersionId);
    SendMessageW(version, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(version, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    Pump();
  }
  void ClickSwitch(Switch which) override {
    SendMessageW(SwitchControl(which), BM_CLICK, 0, 0);
    Pump();
  }
  void ClickStartStop() override {
    SendMessageW(Control(win32::kStartStopId), BM_CLICK, 0, 0);
    Pump();
  }
  void ChooseMenuItem(window::MenuItem item) override {
    SendMessageW(window_.Handle(), WM_COMMAND,
                 MAKEWPARAM(win32::kFirstMenuId + static_cast<int>(item), 0), 0);
    Pump();
  }
  void CloseWindow() override { SendMessageW(window_.Handle(), WM_CLOSE, 0, 0); }
  bool RightClickOpensMenu(window::Control control) override {
    HWND source = window_.Handle();
    POINT at{2, 2};  // the top panel's own background
    if (control == window::Control::kTopPanel) {
      ClientToScreen(source, &at);
    } else {
      source = ControlWindow(control);
      RECT r;
      GetWindowRect(source, &r);
      at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Runs after the menu came up (inside its own loop) or after the click was refused.
    bool opened = false, looked = false;
    window_.Post([&] {
      opened = !VisibleWindowsOfClass(L"#32768").empty();
      if (opened) EndMenu();
      looked = true;
    });
    // As a control hands a right click on to its parent.
    SendMessageW(window_.Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(source),
                 MAKELPARAM(at.x, at.y));
    EXPECT_TRUE(SettleUntil([&] { return looked; }));
    return opened;
  }

  std::string Title() override { return Utf8(TextOf(window_.Handle())); }
  ShownLook LookOf(window::Control c) override {
    HWND control = ControlWindow(c);
    ShownLook look;
    look.text = Utf8(TextOf(control));
    HDC dc = CreateCompatibleDC(nullptr);
    if (c == window::Control::kStartStop) {  // owner-drawn: the colour it draws its caption in
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_BUTTON;
      item.CtlID = win32::kStartStopId;
      item.itemAction = ODA_DRAWENTIRE;
      item.hwndItem = control;
      item.hDC = dc;
      item.rcItem = RECT{0, 0, 100, 30};
      SendMessageW(window_.Handle(), WM_DRAWITEM, win32::kStartStopId,
                   reinterpret_cast<LPARAM>(&item));
      look.colour = ColourOf(GetTextColor(dc));
    } else if (c != window::Control::kConfig) {  // a label: the colour it is painted in
      SendMessageW(window_.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(control));
      look.colour = ColourOf(GetTextColor(dc));
    }
    DeleteDC(dc);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof(font), &font);
    look.bold = font.lfWeight >= FW_BOLD;
    return look;
  }
  bool SwitchVisible(Switch which) override { return IsWindowVisible(SwitchControl(which)) != FALSE; }
  bool SwitchTicked(Switch which) override {
    return SendMessageW(SwitchControl(which), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  bool AreaVisible(Area area) override {
    return IsWindowVisible(Control(area == Area::kService ? win32::kServiceTabId
                                                          : win32::kCommandTabId)) != FALSE;
  }
  std::vector<std::string> MemoLines(Memo memo) override {
    std::vector<std::string> lines;
    for (const std::wstring& line :
         testing::MemoLines(Control(win32::kFirstMemoId + static_cast<int>(memo)))) {
      lines.push_back(Utf8(line));
    }
    return lines;
  }
  std::vector<std::string> MenuItems() override {
    HMENU menu = window_.PopupMenu();
    std::vector<std::string> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = L"";
      GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
      items.push_back(GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR ? "-" : Utf8(text));
    }
    return items;
  }
  bool Minimised() override { return IsIconic(window_.Handle()) != FALSE; }
  std::vector<std::string> Boxes() override { return boxes_; }

 private:
  // Handles what is waiting; false when nothing was.
  static bool Pump() {
    bool any = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      if (msg.message == WM_QUIT) continue;  // Exit and Find Target end the loop: none here
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return any;
  }
  static std::vector<HWND> VisibleWindowsOfClass(const wchar_t* name) {
    struct Search {
      const wchar_t* name;
      std::vector<HWND> found;
    } search{name, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          if (ClassOf(hwnd) == s->name && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  // The operator reads each box and presses OK.
  static void CALLBACK AnswerBoxes(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_probe) return;
    for (HWND box : VisibleWindowsOfClass(L"#32770")) {
      g_probe->boxes_.push_back(Utf8(WindowDriver::BoxText(box)));
      EndDialog(box, IDOK);
    }
  }
  static window::Colour ColourOf(COLORREF c) {
    return window::Colour{GetRValue(c), GetGValue(c), GetBValue(c)};
  }
  HWND Control(int id) const { return GetDlgItem(window_.Handle(), id); }
  HWND SwitchControl(Switch which) const {
    return Control(win32::kFirstSwitchId + static_cast<int>(window::SwitchIndex(which)));
  }
  HWND ControlWindow(window::Control c) const {
    switch (c) {
      case window::Control::kTopPanel: return window_.Handle();
      case window::Control::kSwitch: return Control(win32::kFirstSwitchId);
      case window::Control::kServiceArea: return Control(win32::kServiceTabId);
      case window::Control::kCommandArea: return Control(win32::kCommandTabId);
      case window::Control::kStatusBar: return Control(win32::kStatusBarId);
      default: break;
    }
    for (std::size_t i = 0; i < std::size(window::kCaptions); ++i) {
      if (window::kCaptions[i].which == c) return Control(win32::kStartStopId + static_cast<int>(i));
    }
    return nullptr;
  }

  OperatorWindow presenter_;
  Win32MainWindow window_;
  UINT_PTR box_timer_ = 0;
  std::vector<std::string> boxes_;
};

}  // namespace

std::unique_ptr<ViewProbe> MakeViewProbe(const std::string& exe_folder) {
  return std::make_unique<Win32ViewProbe>(exe_folder);
}

INSTANTIATE_TEST_SUITE_P(Win32Window, ViewContract, ::testing::ValuesIn(kViewContract),
                         ViewContractName);

}  // namespace veltra::testing
