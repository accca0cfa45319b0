#include "win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "win32/config_dialog.h"
#include "win32/control_ids.h"
#include "win32/wide_text.h"
#include "window/window_texts.h"

namespace veltra {
namespace {

using win32::Wide;

constexpr UINT kRunTasks = WM_APP + 1;  // posted tasks are waiting
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 128, 0), kMaroon = RGB(128, 0, 0),
                   kBlack = RGB(0, 0, 0);
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int kTopPanelHeight = 76;

// A memo shows each line break of a line as a line break of its own.
std::wstring MemoText(const std::string& line) {
  const std::wstring wide = Wide(line);
  std::wstring text;
  text.reserve(wide.size() + 2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') {
      text += L"\r\n";
      ++i;
    } else if (c == L'\r' || c == L'\n') {
      text += L"\r\n";
    } else {
      text += c;
    }
  }
  return text;
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = win32::kWindowClass;
  if (!RegisterClassExW(&wc)) throw std::runtime_error("cannot register the window class");
  registered = true;
}

}  // namespace

Win32MainWindow::Win32MainWindow(OperatorWindow& presenter)
    : presenter_(presenter), ui_thread_(GetCurrentThreadId()) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(instance, &WindowProc);
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  LOGFONTW bold = metrics.lfMessageFont;
  bold.lfWeight = FW_BOLD;
  bold_font_ = CreateFontIndirectW(&bold);

  // The designed client area at the designed place, the frame around it.
  RECT outer{0, 0, Scale(window::kDesignedClientWidth), Scale(window::kDesignedClientHeight)};
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  hwnd_ = CreateWindowExW(0, win32::kWindowClass, Wide(window::kCaption).c_str(), kStyle,
                          window::kDesignedLeft, window::kDesignedTop, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, instance, this);
  if (!hwnd_) throw std::runtime_error("cannot create the window");
  CreateControls();
  Layout();
  SetTimer(hwnd_, win32::kTimerId, 1000, nullptr);
  presenter_.SetView(this);
}

Win32MainWindow::~Win32MainWindow() {
  presenter_.Shutdown();
  presenter_.SetView(nullptr);
  KillTimer(hwnd_, win32::kTimerId);
  DestroyWindow(hwnd_);
  if (menu_) DestroyMenu(menu_);
  DeleteObject(font_);
  DeleteObject(bold_font_);
}

HWND Win32MainWindow::AddControl(const wchar_t* window_class, const std::wstring& text,
                                 DWORD style, int id, DWORD ex_style) {
  HWND control = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | style, 0, 0, 0,
                                 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return control;
}

void Win32MainWindow::CreateControls() {
  using namespace win32;
  start_stop_ = AddControl(L"BUTTON", L"Start", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, kStartStopId);
  config_ = AddControl(L"BUTTON", L"Config", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kConfigId);
  time_ = AddControl(L"STATIC", Wide(window::kClockAtStart), WS_VISIBLE | SS_LEFT, kTimeId);
  date_ = AddControl(L"STATIC", L"", WS_VISIBLE | SS_LEFT, kDateId);
  version_ = AddControl(L"STATIC", Wide(window::kVersion), WS_VISIBLE | SS_LEFT | SS_NOTIFY,
                        kVersionId);
  SendMessageW(version_, WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_), FALSE);
  restart_time_ = AddControl(L"STATIC", Wide(window::kNoRestartYet), WS_VISIBLE | SS_LEFT,
                             kRestartTimeId);
  SendMessageW(restart_time_, WM_SETFONT, reinterpret_cast<WPARAM>(bold_font_), FALSE);
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    switches_[i] = AddControl(L"BUTTON", Wide(window::kSwitches[i].caption),
                              WS_TABSTOP | BS_AUTOCHECKBOX, kFirstSwitchId + static_cast<int>(i));
  }

  auto add_page = [this](int id, const char* caption) {
    HWND tab = AddControl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, id);
    std::wstring text = Wide(caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return tab;
  };
  service_tab_ = add_page(kServiceTabId, window::kServicePage);
  command_tab_ = add_page(kCommandTabId, window::kCommandPage);
  auto add_memo = [this](const window::MemoText& m) {
    HWND memo = AddControl(L"EDIT", Wide(m.first_line),
                           WS_VSCROLL | WS_CLIPSIBLINGS | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                           kFirstMemoId + static_cast<int>(m.which), WS_EX_CLIENTEDGE);
    SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);  // grows without limit
    SetWindowPos(memo, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // above its page
    memos_[static_cast<int>(m.which)] = memo;
  };
  for (const window::MemoText& m : window::kServiceMemos) add_memo(m);
  for (const window::MemoText& m : window::kCommandMemos) add_memo(m);

  status_bar_ = AddControl(STATUSCLASSNAMEW, L"", WS_VISIBLE | SBARS_SIZEGRIP, kStatusBarId);

  menu_ = CreatePopupMenu();
  for (const window::MenuText& m : window::kMenu) {
    if (m.item == window::MenuItem::kSeparator) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu_, MF_STRING, kFirstMenuId + static_cast<int>(m.item), Wide(m.caption).c_str());
    }
  }
}

void Win32MainWindow::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  auto place = [](HWND w, int x, int y, int cx, int cy) {
    SetWindowPos(w, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The top panel: buttons and labels on one row, the switches below.
  const int row = Scale(8), height = Scale(30);
  place(start_stop_, Scale(8), row, Scale(100), height);
  place(config_, Scale(116), row, Scale(100), height);
  const int label_y = row + Scale(7), label_h = Scale(18);
  place(time_, Scale(236), label_y, Scale(80), label_h);
  place(date_, Scale(320), label_y, Scale(100), label_h);
  place(version_, Scale(430), label_y, Scale(170), label_h);
  place(restart_time_, Scale(610), label_y, std::max(Scale(60), width - Scale(618)), label_h);
  // Each switch as wide as its caption and box; at least a sixth of the row.
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old_font = SelectObject(dc, font_);
  int x = Scale(8);
  for (HWND s : switches_) {
    const std::wstring caption = win32::TextOf(s);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    const int w = std::max<int>(size.cx + Scale(24), Scale(140));
    place(s, x, Scale(48), w, Scale(20));
    x += w + Scale(6);
  }
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);

  SendMessageW(status_bar_, WM_SIZE, 0, 0);
  RECT bar;
  GetWindowRect(status_bar_, &bar);
  const int top = Scale(kTopPanelHeight);
  const int bottom = client.bottom - (bar.bottom - bar.top);
  const int service_weight = area_shown_[0] ? 2 : 0, command_weight = area_shown_[1] ? 1 : 0;
  const int total = service_weight + command_weight;
  const int free_height = std::max(0, bottom - top);
  int y = top;
  auto place_area = [&](HWND tab, int weight, const auto& memos) {
    const bool shown = weight > 0;
    const int show = shown ? SW_SHOWNA : SW_HIDE;
    ::ShowWindow(tab, show);
    for (const window::MemoText& m : memos) ::ShowWindow(memos_[static_cast<int>(m.which)], show);
    if (!shown) return;
    const int h = free_height * weight / total;
    const int margin = Scale(6);
    RECT page{margin, y + margin, width - margin, y + h - margin};
    place(tab, page.left, page.top, page.right - page.left, std::max(0, int(page.bottom - page.top)));
    RECT inner{0, 0, page.right - page.left, page.bottom - page.top};
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
    const int count = static_cast<int>(std::size(memos));
    const int memo_w = (inner.right - inner.left) / count;
    int x = page.left + inner.left;
    for (const window::MemoText& m : memos) {
      place(memos_[static_cast<int>(m.which)], x, page.top + inner.top, memo_w,
            std::max(0, int(inner.bottom - inner.top)));
      x += memo_w;
    }
    y += h;
  };
  place_area(service_tab_, service_weight, window::kServiceMemos);
  place_area(command_tab_, command_weight, window::kCommandMemos);
}

bool Win32MainWindow::OnUiThread() const { return GetCurrentThreadId() == ui_thread_; }

void Win32MainWindow::Post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void Win32MainWindow::RunPostedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Win32MainWindow::KeepEventsMovingUntil(const std::function<bool()>& done) {
  while (!done()) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {  // the process is to end: once this wait is over
      quit_pending_ = true;
      exit_code_ = static_cast<int>(msg.wParam);
      continue;
    }
    Handle(msg);
  }
  if (quit_pending_) {
    quit_pending_ = false;
    PostQuitMessage(exit_code_);
  }
}

void Win32MainWindow::Handle(MSG& msg) {
  // Messages of other top-level windows (a box, the editor) are theirs to handle.
  if (IsDialogMessageW(hwnd_, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int Win32MainWindow::RunEventLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) Handle(msg);
  return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

void Win32MainWindow::EndEventLoop(int exit_code) {
  exit_code_ = exit_code;
  PostQuitMessage(exit_code);
}

void Win32MainWindow::ShowBox(const std::string& text) {
  // The text as given: a message box shows no markup and takes no '&' for a mnemonic.
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(window::kCaption).c_str(), MB_OK);
}

void Win32MainWindow::RunConfigEditor(ConfigEditor& editor) {
  Win32ConfigDialog dialog(editor);
  dialog.Run(hwnd_);
}

void Win32MainWindow::ShowStartStop(bool running) {
  start_stop_colour_ = running ? kGreen : kRed;
  SetWindowTextW(start_stop_, running ? L"Stop" : L"Start");
  InvalidateRect(start_stop_, nullptr, TRUE);
}

void Win32MainWindow::SetLabel(Label label, const std::string& text) {
  const std::wstring wide = Wide(text);
  switch (label) {
    case Label::kClock: SetWindowTextW(time_, wide.c_str()); break;
    case Label::kDate: SetWindowTextW(date_, wide.c_str()); break;
    case Label::kRestartTime: SetWindowTextW(restart_time_, wide.c_str()); break;
    case Label::kStatus:
      SendMessageW(status_bar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
      break;
  }
}

void Win32MainWindow::SetClockRunning(bool running) {
  clock_colour_ = running ? kGreen : kRed;
  InvalidateRect(time_, nullptr, TRUE);
}

void Win32MainWindow::ShowSwitches() {
  for (HWND s : switches_) ::ShowWindow(s, SW_SHOWNA);
}

void Win32MainWindow::TickSwitch(Switch which, bool on) {
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    if (window::kSwitches[i].which == which) {
      SendMessageW(switches_[i], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

void Win32MainWindow::ShowArea(Area area, bool visible) {
  area_shown_[static_cast<int>(area)] = visible;
  Layout();
}

void Win32MainWindow::AppendLine(Memo memo, const std::string& line) {
  HWND edit = memos_[static_cast<int>(memo)];
  const int end = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, end, end);
  const std::wstring text = L"\r\n" + MemoText(line);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Win32MainWindow::ShowWindow() {
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetFocus(start_stop_);  // the keyboard starts at Start/Stop, Tab goes on from there
}

void Win32MainWindow::Minimise() { ::ShowWindow(hwnd_, SW_MINIMIZE); }

namespace {

// The work area's offset from the monitor's corner: GetWindowPlacement and SetWindowPlacement
// speak workspace coordinates (measured from the work area), everything else screen ones.
POINT WorkspaceOffset(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return POINT{0, 0};
  return POINT{info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

}  // namespace

WindowGeometry Win32MainWindow::OuterGeometry() const {
  // The normal place, also while minimised or maximised, in screen coordinates.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  RECT r;
  if (GetWindowPlacement(hwnd_, &placement)) {
    r = placement.rcNormalPosition;
    const POINT offset = WorkspaceOffset(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
    OffsetRect(&r, offset.x, offset.y);
  } else {
    GetWindowRect(hwnd_, &r);
  }
  return WindowGeometry{r.top, r.left, r.bottom - r.top, r.right - r.left};
}

void Win32MainWindow::PlaceOuter(const WindowGeometry& g) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (g.width <= 0 || g.height <= 0) flags |= SWP_NOSIZE;
  SetWindowPos(hwnd_, nullptr, g.left, g.top, g.width, g.height, flags);
}

WindowGeometry Win32MainWindow::WorkAreaNear(const WindowGeometry& g) const {
  const RECT place{g.left, g.top, g.left + std::max(g.width, 1), g.top + std::max(g.height, 1)};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &info)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  }
  const RECT& w = info.rcWork;
  return WindowGeometry{w.top, w.left, w.bottom - w.top, w.right - w.left};
}

void Win32MainWindow::DrawStartStop(const DRAWITEMSTRUCT& item) {
  // An owner-drawn button: a plain one draws its caption in the system's colour.
  RECT r = item.rcItem;
  UINT state = DFCS_BUTTONPUSH;
  if (item.itemState & ODS_SELECTED) state |= DFCS_PUSHED;
  DrawFrameControl(item.hDC, &r, DFC_BUTTON, state);
  const std::wstring caption = win32::TextOf(item.hwndItem);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, start_stop_colour_);
  HGDIOBJ old = SelectObject(item.hDC, bold_font_);
  if (item.itemState & ODS_SELECTED) OffsetRect(&r, 1, 1);
  DrawTextW(item.hDC, caption.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(item.hDC, old);
  if (item.itemState & ODS_FOCUS) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -Scale(4), -Scale(4));
    DrawFocusRect(item.hDC, &focus);
  }
}

void Win32MainWindow::OnCommand(int id, int code, HWND control) {
  using namespace win32;
  // An owner-drawn button reports the second click of a double-click as BN_DBLCLK; the
  // operator clicked twice.
  if (id == kStartStopId && (code == BN_CLICKED || code == BN_DBLCLK)) {
    return presenter_.StartStop();
  }
  if (id == kConfigId && code == BN_CLICKED) return presenter_.Config();
  if (id == kVersionId && code == STN_DBLCLK) return presenter_.VersionDoubleClicked();
  const int switch_index = id - kFirstSwitchId;
  if (control && switch_index >= 0 && switch_index < static_cast<int>(switches_.size())) {
    if (code == BN_CLICKED) {
      const bool ticked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
      presenter_.SwitchClicked(window::kSwitches[switch_index].which, ticked);
    }
    return;
  }
  const int item = id - kFirstMenuId;
  if (!control && code == 0 && item >= 0 && item < static_cast<int>(window::MenuItem::kSeparator)) {
    presenter_.MenuChosen(static_cast<window::MenuItem>(item));
  }
}

void Win32MainWindow::OnContextMenu(HWND source, LPARAM where) {
  // The menu belongs to the top panel: its background, buttons, labels and switches.
  POINT p{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  if (p.x == -1 && p.y == -1) {  // from the keyboard: at the panel's corner
    p = POINT{0, 0};
    ClientToScreen(hwnd_, &p);
  } else if (source == hwnd_) {
    POINT client = p;
    ScreenToClient(hwnd_, &client);
    if (client.y >= Scale(kTopPanelHeight)) return;
  } else {
    bool on_panel = source == start_stop_ || source == config_ || source == time_ ||
                    source == date_ || source == version_ || source == restart_time_;
    for (HWND s : switches_) on_panel = on_panel || source == s;
    if (!on_panel) return;
  }
  TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->OnMessage(message, wparam, lparam);
}

LRESULT Win32MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTasks:
      RunPostedTasks();
      return 0;
    case WM_TIMER:
      if (wparam == win32::kTimerId) presenter_.TimerTick();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_CONTEXTMENU:
      OnContextMenu(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->hwndItem != start_stop_) break;
      DrawStartStop(*item);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      HWND control = reinterpret_cast<HWND>(lparam);
      COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
      if (control == time_) colour = clock_colour_;
      if (control == date_) colour = kGreen;
      if (control == version_) colour = kBlack;
      if (control == restart_time_) colour = kMaroon;
      bool memo = false;
      for (HWND m : memos_) memo = memo || control == m;
      if (memo) break;  // read-only memos keep the system's look
      SetTextColor(dc, colour);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wparam) == version_) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:  // the keyboard focus leaves with the window and comes back with it
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
      } else if (!HIWORD(wparam)) {
        SetFocus(last_focus_ && IsWindowVisible(last_focus_) ? last_focus_ : start_stop_);
      }
      return 0;
    case WM_CLOSE:  // the close box or Alt+F4: the window goes to the task bar, the service runs
      presenter_.CloseAsked();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace veltra
