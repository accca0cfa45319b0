// The operator's window drawn with plain Win32 controls (USER32, COMCTL32, GDI32). It only
// draws what its presenter (OperatorWindow) asks for and forwards the operator's clicks to
// it: Start/Stop (owner-drawn, for its coloured bold caption), Config, the clock, date,
// version and restart labels, the six switches a double-click on the version label reveals,
// the Service and Command pages with their read-only memos, the status bar and the popup
// menu of the top panel.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "window/operator_window.h"
#include "window/window_view.h"

namespace veltra {

class Win32MainWindow : public WindowView {
 public:
  // Creates the window, hidden, at its designed place and size, as `presenter`'s view.
  explicit Win32MainWindow(OperatorWindow& presenter);
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  OperatorWindow& Presenter() { return presenter_; }
  // The colour the Start/Stop caption is drawn in.
  COLORREF StartStopColour() const { return start_stop_colour_; }
  COLORREF ClockColour() const { return clock_colour_; }
  HMENU PopupMenu() const { return menu_; }
  // Handles messages until EndEventLoop; answers the exit code it was given.
  int RunEventLoop();

  // WindowView
  bool OnUiThread() const override;
  void Post(std::function<void()> task) override;
  void KeepEventsMovingUntil(const std::function<bool()>& done) override;
  void ShowBox(const std::string& text) override;
  void RunConfigEditor(ConfigEditor& editor) override;
  void ShowStartStop(bool running) override;
  void SetLabel(Label label, const std::string& text) override;
  void SetClockRunning(bool running) override;
  void ShowSwitches() override;
  void TickSwitch(Switch which, bool on) override;
  void ShowArea(Area area, bool visible) override;
  void AppendLine(Memo memo, const std::string& line) override;
  void ShowWindow() override;
  void Minimise() override;
  WindowGeometry OuterGeometry() const override;
  void PlaceOuter(const WindowGeometry& geometry) override;
  WindowGeometry WorkAreaNear(const WindowGeometry& place) const override;
  void EndEventLoop(int exit_code) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void Layout();
  void OnCommand(int id, int code, HWND control);
  void OnContextMenu(HWND source, LPARAM where);
  void DrawStartStop(const DRAWITEMSTRUCT& item);
  void RunPostedTasks();
  // Translates and dispatches one message; Tab, the arrow keys and Space move between and
  // press the controls as in a dialog.
  void Handle(MSG& msg);
  HWND AddControl(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                  DWORD ex_style = 0);
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  OperatorWindow& presenter_;
  const DWORD ui_thread_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HFONT font_ = nullptr, bold_font_ = nullptr;
  HMENU menu_ = nullptr;

  HWND start_stop_ = nullptr, config_ = nullptr;
  HWND time_ = nullptr, date_ = nullptr, version_ = nullptr, restart_time_ = nullptr;
  std::array<HWND, 6> switches_{};  // window::kSwitches order
  HWND service_tab_ = nullptr, command_tab_ = nullptr;
  std::array<HWND, 5> memos_{};  // by Memo
  HWND status_bar_ = nullptr;
  HWND last_focus_ = nullptr;  // the control to give the focus back to when reactivated
  std::array<bool, 2> area_shown_{};  // by Area
  std::atomic<COLORREF> start_stop_colour_{RGB(255, 0, 0)};  // read by tests' threads
  std::atomic<COLORREF> clock_colour_{RGB(255, 0, 0)};

  std::mutex tasks_mutex_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
  bool quit_pending_ = false;  // a WM_QUIT that arrived in a nested loop, posted again after it
  int exit_code_ = 0;
};

}  // namespace veltra
