// What the window's behaviour asks of whatever draws the window (Qt on Linux, Win32 on
// Windows). A view only draws and forwards the operator's clicks to its presenter; every
// call below comes on the view's UI thread except Post and OnUiThread.
#pragma once

#include <functional>
#include <string>

#include "serving/console.h"
#include "window/geometry_file.h"

namespace veltra {

class ConfigEditor;

enum class Label { kClock, kDate, kRestartTime, kStatus };  // L_Time, L_Date, Label_Restart_Time, SB_A
enum class Area { kService, kCommand };                     // P_Client, P_Bottom

class WindowView {
 public:
  virtual ~WindowView() = default;

  // Threads. Post may be called from any thread: `task` runs later on the UI thread, tasks
  // from one thread in the order they were posted.
  virtual bool OnUiThread() const = 0;
  virtual void Post(std::function<void()> task) = 0;
  // Handles the UI thread's events (posted tasks, clicks, boxes) until `done` holds; `done`
  // is checked again after every event, so whoever makes it true posts a task to wake it.
  virtual void KeepEventsMovingUntil(const std::function<bool()>& done) = 0;

  // Dialogs, modal: they return when the operator closes them.
  virtual void ShowBox(const std::string& text) = 0;  // the text exactly, never markup
  virtual void RunConfigEditor(ConfigEditor& editor) = 0;

  // The window's parts.
  virtual void ShowStartStop(bool running) = 0;  // as window::StartStopLook says
  virtual void SetLabel(Label label, const std::string& text) = 0;
  virtual void SetClockRunning(bool running) = 0;  // L_Time green or red
  virtual void ShowSwitches() = 0;
  virtual void TickSwitch(Switch which, bool on) = 0;  // as start-up sets "Auto Start"
  virtual void ShowArea(Area area, bool visible) = 0;
  virtual void AppendLine(Memo memo, const std::string& line) = 0;
  virtual void ShowWindow() = 0;
  virtual void Minimise() = 0;
  // The outer rectangle, frame included, in the screen's coordinates (the same ones for
  // reading and placing, whether the window is minimised or not).
  virtual WindowGeometry OuterGeometry() const = 0;
  virtual void PlaceOuter(const WindowGeometry& geometry) = 0;
  // The work area (the screen without the task bar) of the screen nearest `place`.
  virtual WindowGeometry WorkAreaNear(const WindowGeometry& place) const = 0;

  // Ends the UI thread's main event loop; the process then ends with `exit_code`.
  virtual void EndEventLoop(int exit_code) = 0;
};

// What the configuration editor's behaviour asks of the editor's window. Fields are numbered
// as window::kConfigFields lists them.
class ConfigView {
 public:
  virtual ~ConfigView() = default;
  virtual std::string FieldText(std::size_t field) const = 0;
  virtual void SetFieldText(std::size_t field, const std::string& text) = 0;
  virtual void FocusTestButton() = 0;
  // A box owned by the editor (so the editor waits under it), the text exactly.
  virtual void ShowBox(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& question) = 0;  // the text exactly; true for Yes
  virtual void Close() = 0;
};

}  // namespace veltra
