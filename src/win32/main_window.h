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

#include "win32/screen_fonts.h"
#include "window/operator_window.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra {

namespace win32 {
inline COLORREF ColourRef(const window::Colour& c) { return RGB(c.red, c.green, c.blue); }
}  // namespace win32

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
  // main_window_events.cpp: the window procedure and what it does with the operator's input.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnCommand(int id, int code, HWND control);
  void OnContextMenu(HWND source, LPARAM where);
  void DrawStartStop(const DRAWITEMSTRUCT& item);
  // The part of the window `control` is (a top-panel control, an area, the status bar, the
  // panel itself for the window's own background).
  window::Control ControlOf(HWND control) const;
  // main_window_layout.cpp: the controls and their places.
  void CreateControls();
  void Layout();
  HWND AddControl(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                  DWORD ex_style = 0, bool bold = false);
  HWND CaptionControl(window::Control which) const;

  void RunPostedTasks();
  // Translates and dispatches one message; Tab, the arrow keys and Space move between and
  // press the controls as in a dialog.
  void Handle(MSG& msg);
  int Scale(int pixels) const { return fonts_.Scale(pixels); }
  static constexpr int kTopPanelHeight = 76;  // at 96 dots per inch
  static constexpr UINT kRunTasks = WM_APP + 1;  // posted tasks are waiting

  OperatorWindow& presenter_;
  const DWORD ui_thread_;
  const win32::ScreenFonts fonts_;
  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;

  std::array<HWND, std::size(window::kCaptions)> captions_{};  // window::kCaptions order
  HWND start_stop_ = nullptr, time_ = nullptr, version_ = nullptr;
  std::array<HWND, window::kSwitchCount> switches_{};  // window::kSwitches order
  HWND service_tab_ = nullptr, command_tab_ = nullptr;
  std::array<HWND, window::kMemoCount> memos_{};  // by Memo
  HWND status_bar_ = nullptr;
  HWND last_focus_ = nullptr;  // the control to give the focus back to when reactivated
  std::array<bool, 2> area_shown_{};  // by Area
  std::atomic<COLORREF> start_stop_colour_;  // read by tests' threads
  std::atomic<COLORREF> clock_colour_;

  std::mutex tasks_mutex_;  // guards tasks_
  std::deque<std::function<void()>> tasks_;
  bool quit_pending_ = false;  // a WM_QUIT that arrived in a nested loop, posted again after it
  int exit_code_ = 0;
};

}  // namespace veltra
