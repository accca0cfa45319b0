// The listener set: seven listeners started and stopped together by the Start/Stop action,
// restarted once a day at one second past midnight by the one-second timer, and listener 1
// alone stopped or started by listener 5's port commands.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/listener.h"
#include "http/relay.h"
#include "listener_set/work_progress.h"
#include "serving/clock.h"
#include "serving/console.h"
#include "serving/port_control.h"
#include "serving/settings.h"

namespace veltra {

// The parts of the window the listener set drives beyond BB_Start_Stop (Console::
// ShowStartStop). Every call may come from any thread; the default does nothing.
class HostView {
 public:
  virtual ~HostView() = default;
  virtual void ShowRestartTime(std::string_view /*text*/) {}  // Label_Restart_Time
  virtual void ShowClock(std::string_view /*text*/) {}        // L_Time
  virtual void ShowClockRunning(bool /*running*/) {}          // L_Time green / red
};

// The listeners' limits: the optional keys of [config].
ListenerLimits ListenerLimitsFrom(const TServiceSettings& settings);

// What a listener tells the operator, as lines of the "Log Service" memo (MS).
ListenerLog ServiceMemoLog(Console& console);

// Listener 1's report of its connections while "Log Connect" is on: the client's address in
// the connect memo and the connection log file as it arrives, in the disconnect memo as it
// ends.
ConnectionHook ConnectionLogHook(Console& console);

// The three certificate files, relative to the executable's folder, and under it.
inline constexpr const char* kCaBundleFile = "MySSL\\Cabundle.crt";
inline constexpr const char* kCertificateFile = "MySSL\\CRT.crt";
inline constexpr const char* kPrivateKeyFile = "MySSL\\Private-key.crt";
TlsFiles CertificateFiles(const std::string& exe_folder);

enum class ActionResult {
  kStarted,
  kStopped,
  kNoActivePort,  // "There is no active port " was shown
  kFailed,        // an error was shown; the state did not change
  kEndProcess,    // a certificate file is missing: the message was shown, the process must end
  kDatabaseAway,  // TryStart only: the database did not give its date; nothing was shown
};

class ServiceHost : public PortControl {
 public:
  using ServerDateSource = std::function<std::string()>;  // the database date text

  ServiceHost(const TServiceSettings& settings, Console& console, const Clock& clock,
              ServerDateSource server_date, HostView* view = nullptr);
  ~ServiceHost() override;

  // Handlers by listener number 1..7 (before the first Start). Listeners without one give
  // the default answer.
  void SetHandler(int listener, Handler handler);
  // Listener 1..7 relays to the old service instead of answering (before the first Start).
  void SetRelay(int listener, RelaySetup relay);
  // Listener 1..7's answers are told to `watcher` (before the first Start).
  void SetAnswerWatcher(int listener, AnswerWatcher* watcher, std::size_t keep_bytes);
  // Listener 1..7 is never started, for `why` (the operator's message, shown by the caller
  // and written to the service memo at each Start); before the first Start.
  void Disable(int listener, std::string why);
  // Where listener 1..7 counts for monitoring (before the first Start); `counters` outlives
  // the listener set.
  void SetCounters(int listener, ListenerCounters& counters);
  // The bindings made by start-up; without them Start refuses to start anything.
  void Bind(const std::array<int, kListenerCount>& ports);
  // Called when the process must end (a certificate file went missing).
  void OnEndProcess(std::function<void()> end_process) { end_process_ = std::move(end_process); }

  // The Start/Stop button: stops when the caption is "Stop", starts otherwise.
  ActionResult StartStop();
  // Start, as StartStop from "Start", for a service that waits for its database: when the
  // database cannot give its date, nothing is shown, `database_failure` gets the driver's
  // message and the result is kDatabaseAway. kStarted at once when already running.
  ActionResult TryStart(std::string& database_failure);
  // The caption of BB_Start_Stop reads "Stop".
  bool Running() const { return caption_stop_; }
  bool TimerEnabled() const { return timer_enabled_; }
  // One tick of Timer1 (every second while the listeners run). The first tick at or after
  // 00:00:01 of a day performs the daily restart (once, however late the tick). Its last
  // action's outcome when the tick performed it (kEndProcess: the process must end).
  std::optional<ActionResult> Tick();
  // Stops every listener (process end), each letting the requests it has read finish
  // (HttpListener::Stop); nothing is shown.
  void StopAll();

  // The runs of every handler set with SetHandler, for the watchdog.
  const WorkProgress& Progress() const { return progress_; }

  bool ListenerActive(int listener) const;
  std::uint16_t ListenerPort(int listener) const;  // bound port while active, else 0
  std::string RestartLabel() const;

  // PortControl, for listener 5's request threads.
  void StopListener1() override;
  void StartListener1() override;

 private:
  enum class Want { kToggle, kStop, kStart };
  ActionResult Action(Want want, std::string* database_failure = nullptr);
  void ShowStopped();
  void ShowRunning();

  const TServiceSettings& settings_;
  Console& console_;
  const Clock& clock_;
  ServerDateSource server_date_;
  HostView null_view_;
  HostView& view_;
  std::function<void()> end_process_;
  WorkProgress progress_;  // before the listeners, whose handlers count into it
  std::array<std::unique_ptr<HttpListener>, kListenerCount> listeners_;
  std::array<int, kListenerCount> bound_{};
  std::array<std::string, kListenerCount> disabled_{};  // why; empty: may start
  std::atomic<bool> bound_done_{false};
  std::atomic<bool> caption_stop_{false};
  std::atomic<bool> timer_enabled_{false};
  LocalDateTime last_tick_;  // the timer's thread only: the previous tick (or the Start)
  mutable std::mutex label_mutex_;  // guards restart_label_
  std::string restart_label_ = kNoRestartYet;
};

}  // namespace veltra
