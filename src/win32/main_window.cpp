/*
 * Builds the operator's top-level window and serves its presenter. The constructor registers the
 * class, sizes the frame around the designed client area, makes and places the controls, starts a
 * one-second timer and only then hands itself to the presenter. Other threads queue work through
 * Post, which the window's own procedure runs on the UI thread. KeepEventsMovingUntil pumps
 * messages inside a wait and carries a quit request out of it. The geometry calls convert between
 * the placement's workspace coordinates and screen coordinates.
 */
#include "win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "win32/config_dialog.h"
#include "win32/control_ids.h"
#include "win32/wide_text.h"

namespace veltra {
namespace {

using win32::Wide;

// The same style goes to AdjustWindowRectEx and CreateWindowExW, so the computed frame matches the
// one the window really gets.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// A memo shows each line break of a line as a line break of its own.
std::wstring MemoText(const std::string& line) {
  const std::wstring wide = Wide(line);
  std::wstring text;
  text.reserve(wide.size() + 2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    // A lone CR, a lone LF and a CRLF pair each become one CRLF: a, CR, b, CRLF, c gives a CRLF b
    // CRLF c, the pair counting once because i skips its LF.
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
  // The class is registered once per process; a second window reuses it instead of registering the
  // same name again.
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
    : presenter_(presenter),
      ui_thread_(GetCurrentThreadId()),
      start_stop_colour_(win32::ColourRef(*window::StartStopLook(false).colour)),
      clock_colour_(win32::ColourRef(window::ClockColour(false))) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(instance, &WindowProc);

  // The designed client area at the designed place, the frame around it.
  RECT outer{0, 0, Scale(window::kDesignedClientWidth), Scale(window::kDesignedClientHeight)};
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  // Passing this lets WindowProc store the object at WM_NCCREATE. hwnd_ stays null until this call
  // returns, so every message sent during creation gets the default handling.
  hwnd_ = CreateWindowExW(0, win32::kWindowClass, Wide(window::kCaption).c_str(), kStyle,
                          window::kDesignedLeft, window::kDesignedTop, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, instance, this);
  if (!hwnd_) throw std::runtime_error("cannot create the window");
  CreateControls();
  Layout();
  // Every second a WM_TIMER reaches OnMessage, which calls the presenter's TimerTick.
  SetTimer(hwnd_, win32::kTimerId, 1000, nullptr);
  // This comes last, so the presenter never sees a view whose controls are not yet made and
  // placed.
  presenter_.SetView(this);
}

Win32MainWindow::~Win32MainWindow() {
  // The presenter shuts down and lets go of the view while the window still exists. The popup menu
  // belongs to no window, so DestroyWindow leaves it and it is freed separately.
  presenter_.Shutdown();
  presenter_.SetView(nullptr);
  KillTimer(hwnd_, win32::kTimerId);
  DestroyWindow(hwnd_);
  if (menu_) DestroyMenu(menu_);
}

bool Win32MainWindow::OnUiThread() const { return GetCurrentThreadId() == ui_thread_; }

void Win32MainWindow::Post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  // The message is posted after the lock is released. One kRunTasks message may find several tasks
  // waiting and a later one none, which does no harm.
  PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void Win32MainWindow::RunPostedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      // Each task runs outside the lock, so it may Post further tasks, which this same loop then
      // runs.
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
    // -1 means GetMessageW failed; the wait ends rather than spin.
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
    // Posted again so the outer RunEventLoop sees WM_QUIT and returns the code that arrived during
    // the nested wait.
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
  // The WM_QUIT's code on a normal end, 1 when GetMessageW failed.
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
  const window::Look look = window::StartStopLook(running);
  start_stop_colour_ = win32::ColourRef(*look.colour);
  SetWindowTextW(start_stop_, Wide(look.text).c_str());
  InvalidateRect(start_stop_, nullptr, TRUE);
}

void Win32MainWindow::SetLabel(Label label, const std::string& text) {
  const std::wstring wide = Wide(text);
  switch (label) {
    case Label::kClock: SetWindowTextW(time_, wide.c_str()); break;
    case Label::kDate:
      SetWindowTextW(CaptionControl(window::Control::kDate), wide.c_str());
      break;
    case Label::kRestartTime:
      SetWindowTextW(CaptionControl(window::Control::kRestartTime), wide.c_str());
      break;
    case Label::kStatus:
      SendMessageW(status_bar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
      break;
  }
}

void Win32MainWindow::SetClockRunning(bool running) {
  // Only the colour changes; the repaint makes WM_CTLCOLORSTATIC draw time_ in clock_colour_.
  clock_colour_ = win32::ColourRef(window::ClockColour(running));
  InvalidateRect(time_, nullptr, TRUE);
}

void Win32MainWindow::ShowSwitches() {
  for (HWND s : switches_) ::ShowWindow(s, SW_SHOWNA);
}

void Win32MainWindow::TickSwitch(Switch which, bool on) {
  SendMessageW(switches_[window::SwitchIndex(which)], BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED,
               0);
}

void Win32MainWindow::ShowArea(Area area, bool visible) {
  // Layout divides the free height again among the areas now shown.
  area_shown_[static_cast<int>(area)] = visible;
  Layout();
}

void Win32MainWindow::AppendLine(Memo memo, const std::string& line) {
  HWND edit = memos_[static_cast<int>(memo)];
  const int end = GetWindowTextLengthW(edit);
  // An empty selection at the end puts the caret there, so EM_REPLACESEL appends rather than
  // overwrite a selection the operator made.
  SendMessageW(edit, EM_SETSEL, end, end);
  // The leading CRLF puts the line below the memo's existing text, which starts with the first
  // line the memo was created with.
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
  // When the monitor's data cannot be read, the two coordinate systems are taken as equal.
  if (!GetMonitorInfoW(monitor, &info)) return POINT{0, 0};
  // With a 40-pixel taskbar on the monitor's top edge, this returns (0, 40).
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
    // From workspace to screen coordinates: a normal-position top of 100 becomes 140 on that
    // monitor.
    OffsetRect(&r, offset.x, offset.y);
  } else {
    // Without a placement only the current rectangle is left, which is the minimised or maximised
    // one if the window is in that state.
    GetWindowRect(hwnd_, &r);
  }
  return WindowGeometry{r.top, r.left, r.bottom - r.top, r.right - r.left};
}

void Win32MainWindow::PlaceOuter(const WindowGeometry& g) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // A width or height of zero or less keeps the present size and only moves the window.
  if (g.width <= 0 || g.height <= 0) flags |= SWP_NOSIZE;
  SetWindowPos(hwnd_, nullptr, g.left, g.top, g.width, g.height, flags);
}

WindowGeometry Win32MainWindow::WorkAreaNear(const WindowGeometry& g) const {
  // At least one pixel each way, so a geometry without size still names a spot MonitorFromRect can
  // match.
  const RECT place{g.left, g.top, g.left + std::max(g.width, 1), g.top + std::max(g.height, 1)};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &info)) {
    // The fallback is the primary monitor's work area.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  }
  const RECT& w = info.rcWork;
  return WindowGeometry{w.top, w.left, w.bottom - w.top, w.right - w.left};
}

}  // namespace veltra
