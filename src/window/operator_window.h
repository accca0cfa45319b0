// The operator window's behaviour, free of any toolkit: the process's Console (switches,
// memos, message boxes, the connection log) and the listener set's HostView, in front of a
// WindowView that draws it.
//
// Threads: request threads append memo lines and ask for message boxes. Appends from them are
// posted to the UI thread; boxes asked for from other threads queue up and are shown one
// after another in the order they were asked for, each holding only its asking thread until
// it is dismissed. Actions that wait for request threads
// (Start/Stop, the timer's daily restart, stopping before the process ends) run on a helper
// thread while the UI thread keeps handling events, so a request thread that waits on a box
// can still get its box and finish. Nothing is shown after Shutdown(): waiting threads are
// released and later boxes return at once.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "listener_set/service_host.h"
#include "serving/console.h"
#include "window/start_failure.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra {

class OperatorWindow : public Console, public HostView {
 public:
  // `view` may be given later (SetView), before anything is shown.
  explicit OperatorWindow(std::string exe_folder, WindowView* view = nullptr);
  ~OperatorWindow() override;
  void SetView(WindowView* view) { view_ = view; }
  // Whom a Start that finds its ports taken asks whether the installed service runs (the
  // system by default); `query` outlives the window.
  void SetServiceQuery(const InstalledServiceQuery& query) { service_query_ = &query; }
  const std::string& ExeFolder() const { return exe_folder_; }

  // Console
  bool IsOn(Switch s) const override;
  void Append(Memo m, std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void AppendConnectionLog(std::string_view line) override;
  void ShowStartStop(bool running) override;
  // HostView
  void ShowRestartTime(std::string_view text) override;
  void ShowClock(std::string_view text) override;
  void ShowClockRunning(bool running) override;

  // The listener set the buttons and the timer drive (set once, after start-up).
  void SetHost(ServiceHost* host) { host_ = host; }
  // What the window does for the buttons and menu items that need more than the host.
  struct Actions {
    std::function<void()> config;            // BB_Config
    std::function<void()> tamin_token_a;     // "Test Tamin Token A"
    std::function<void()> tamin_token_b;     // "Test Tamin Token B"
    std::function<void()> tamin_sample;      // "test"
    std::function<void()> end_process;       // a certificate file is missing
    std::function<void(const std::string&)> open_folder;  // Find Target; the system's when empty
  };
  void SetActions(Actions actions) { actions_ = std::move(actions); }

  // Start-up's results.
  void ShowDate(const std::string& text);
  void ShowStatus(const std::string& text);
  void SetAutoStart(bool on);
  // The saved place and size when the geometry file holds one (else the view's designed
  // place), moved onto the screen's work area where it does not fit.
  void RestoreGeometry();
  // The view's designed place moved onto the work area (a start-up that ended early).
  void KeepOnScreen();

  // The operator's clicks, as the view forwards them.
  // Config, Exit and Find Target chosen while Start/Stop or the daily restart runs wait
  // until it is over (the editor's restart must find the ports released).
  void StartStop();  // BB_Start_Stop (also Auto Start at start-up)
  void Config();     // BB_Config
  void SwitchClicked(Switch which, bool ticked);
  void VersionDoubleClicked();
  void MenuChosen(window::MenuItem item);
  void CloseAsked();  // the title bar's close box or Alt+F4: minimises
  void TimerTick();   // every second, from the view's one-second timer

  // "Exit": saves the geometry, stops the listeners and ends the event loop; when the
  // geometry cannot be written, says why and the window keeps running.
  void ExitSavingGeometry();
  // "Find Target": opens the file manager on the executable's folder and ends; when the file
  // manager cannot be opened, says why and the window keeps running.
  void FindTarget();
  // Stops every listener (keeping boxes alive meanwhile) and releases every waiting thread.
  void Shutdown();

  // Runs `work` on a helper thread while the UI thread keeps handling events; rethrows what
  // `work` threw.
  void RunKeepingEvents(const std::function<void()>& work);

  // Shows a box on the UI thread even after Shutdown: the last word before the end.
  void ShowBoxDirectly(const std::string& text) { view_->ShowBox(text); }
  // Threads currently waiting for a box.
  std::size_t PendingBoxes() const;

 private:
  struct BoxWait {
    std::string text;
    std::mutex mutex;  // guards done
    std::condition_variable cv;
    bool done = false;
  };
  void Release(const std::shared_ptr<BoxWait>& box);
  // Shows the queued boxes of request threads, one at a time (UI thread).
  void ShowQueuedBoxes();
  // Runs `action` now, or once the host action in progress is over.
  void WhenIdle(std::function<void()> action);
  void PlaceFitted(const WindowGeometry& place, bool place_anyway);
  void OnUi(std::function<void()> fn);
  bool Closing() const;
  // Runs one host action with the busy flag set; ends the process when it says so.
  template <typename Action>
  void HostAction(Action action);

  const std::string exe_folder_;
  WindowView* view_ = nullptr;
  const InstalledServiceQuery* service_query_;
  ServiceHost* host_ = nullptr;
  Actions actions_;
  bool busy_ = false;  // a host action is running on the helper thread (UI thread only)
  std::function<void()> after_action_;  // chosen while busy_ (UI thread only)
  bool showing_queued_box_ = false;     // UI thread only

  std::array<std::atomic<bool>, window::kSwitchCount> switches_{};  // read by request threads

  mutable std::mutex boxes_mutex_;  // guards pending_, queued_ and closing_
  std::set<std::shared_ptr<BoxWait>> pending_;
  std::deque<std::shared_ptr<BoxWait>> queued_;  // not yet shown, in the order asked for
  bool closing_ = false;
};

}  // namespace veltra
