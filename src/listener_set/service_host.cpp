#include "listener_set/service_host.h"

#include <filesystem>
#include <tuple>

#include "base/text.h"
#include "base/utf8_path.h"
#include "config/startup.h"
#include "platform/platform.h"

namespace veltra {
namespace {

constexpr std::string_view kMissingCertificates =
    "Not found Certificat Files \n\rMySSL\\Cabundle.crt\n\rMySSL\\CRT.crt\n\rMySSL\\Private-key.crt"
    "\n\rin root path";
constexpr std::string_view kNoActivePort = "There is no active port ";
constexpr std::string_view kNotBound =
    "The listeners have no bindings: start-up did not complete. Correct the configuration "
    "file and restart the program.";
// The daily restart's moment: one second past midnight.
constexpr int kRestartSecond = 1;

// Local times compared as the clock shows them (year, month, day, hour, minute, second).
auto Ordered(const LocalDateTime& t) {
  return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Whether the restart moment of `now`'s day lies after `before` and at or before `now`.
bool RestartMomentPassed(const LocalDateTime& before, const LocalDateTime& now) {
  LocalDateTime moment = now;
  moment.hour = moment.minute = moment.millisecond = 0;
  moment.second = kRestartSecond;
  return Ordered(before) < Ordered(moment) && Ordered(moment) <= Ordered(now);
}

}  // namespace

ListenerLimits ListenerLimitsFrom(const TServiceSettings& s) {
  ListenerLimits limits;
  limits.max_body_bytes = s.Max_Body_Bytes;
  limits.max_header_bytes = s.Max_Header_Bytes;
  limits.read_timeout_seconds = s.Read_Timeout_Seconds;
  limits.header_timeout_seconds = s.Header_Timeout_Seconds;
  limits.max_connections = s.Max_Connections;
  limits.max_incoming_connections = s.Max_Incoming_Connections;
  limits.max_inflight_bytes = s.Max_Inflight_Bytes;
  limits.stop_timeout_seconds = s.Stop_Timeout_Seconds;
  return limits;
}

ListenerLog ServiceMemoLog(Console& console) {
  return [&console](const std::string& line) { console.Append(Memo::kService, line); };
}

ConnectionHook ConnectionLogHook(Console& console) {
  ConnectionHook hook;
  // The switch is read at each event: the operator may tick or untick it meanwhile.
  hook.wanted = [&console] { return console.IsOn(Switch::kLogConnect); };
  hook.arrived = [&console](const std::string& peer) {
    console.Append(Memo::kConnect, peer);
    try {
      console.AppendConnectionLog(peer);
    } catch (const std::exception& e) {
      LogServiceRaw(console, std::string("connection log: ") + e.what());
    }
  };
  hook.ended = [&console](const std::string& peer) { console.Append(Memo::kDisconnect, peer); };
  return hook;
}

TlsFiles CertificateFiles(const std::string& exe_folder) {
  return {exe_folder + HostRelativePath(kCaBundleFile), exe_folder + HostRelativePath(kCertificateFile),
          exe_folder + HostRelativePath(kPrivateKeyFile)};
}

ServiceHost::ServiceHost(const TServiceSettings& settings, Console& console, const Clock& clock,
                         ServerDateSource server_date, HostView* view)
    : settings_(settings),
      console_(console),
      clock_(clock),
      server_date_(std::move(server_date)),
      view_(view ? *view : null_view_) {
  const ListenerLimits limits = ListenerLimitsFrom(settings);
  for (int n = 0; n < kListenerCount; ++n) {
    listeners_[n] = std::make_unique<HttpListener>(n + 1, ServiceMemoLog(console), limits);
  }
  listeners_[0]->SetConnectionHook(ConnectionLogHook(console));
}

ServiceHost::~ServiceHost() { StopAll(); }

void ServiceHost::SetHandler(int listener, Handler handler) {
  listeners_.at(listener - 1)->SetHandler(progress_.Counted(std::move(handler)));
}

void ServiceHost::SetRelay(int listener, RelaySetup relay) {
  listeners_.at(listener - 1)->SetRelay(std::move(relay));
}

void ServiceHost::SetAnswerWatcher(int listener, AnswerWatcher* watcher, std::size_t keep_bytes) {
  listeners_.at(listener - 1)->SetAnswerWatcher(watcher, keep_bytes);
}

void ServiceHost::Disable(int listener, std::string why) {
  disabled_.at(listener - 1) = std::move(why);
}

void ServiceHost::SetCounters(int listener, ListenerCounters& counters) {
  listeners_.at(listener - 1)->SetCounters(counters);
}

void ServiceHost::Bind(const std::array<int, kListenerCount>& ports) {
  bound_ = ports;
  bound_done_ = true;
}

ActionResult ServiceHost::StartStop() { return Action(Want::kToggle); }

ActionResult ServiceHost::TryStart(std::string& database_failure) {
  if (caption_stop_) return ActionResult::kStarted;
  return Action(Want::kStart, &database_failure);
}

ActionResult ServiceHost::Action(Want want, std::string* database_failure) {
  const TlsFiles files = CertificateFiles(settings_.ExeFolder);
  for (const auto* path : {&files.ca_bundle, &files.certificate, &files.private_key}) {
    // A file the system cannot examine counts as missing.
    std::error_code unexaminable;
    if (!std::filesystem::is_regular_file(PathFromUtf8(*path), unexaminable)) {
      console_.ShowMessage(kMissingCertificates);
      if (end_process_) end_process_();
      return ActionResult::kEndProcess;
    }
  }
  try {
    std::string label = server_date_() + "  " + FormatLongTime(clock_.Now());
    {
      std::lock_guard lock(label_mutex_);
      restart_label_ = label;
    }
    view_.ShowRestartTime(label);
  } catch (const std::exception& e) {
    if (database_failure) {
      *database_failure = e.what();
      return ActionResult::kDatabaseAway;
    }
    console_.ShowMessage(e.what());
    return ActionResult::kFailed;
  }

  const bool stop = want == Want::kStop || (want == Want::kToggle && caption_stop_);
  if (stop) {
    StopAll();
    ShowStopped();
    return ActionResult::kStopped;
  }

  // The port texts are converted again, as the operator's Start always did: after a
  // start-up that stopped at a text that is not an integer, Start fails the same way. The
  // listeners themselves start on the bindings start-up made.
  std::array<int, kListenerCount> wanted{};
  try {
    wanted = ListenerPorts(settings_);
  } catch (const std::exception& e) {
    console_.ShowMessage(e.what());
    return ActionResult::kFailed;
  }
  bool any = false;
  for (int p : wanted) any = any || p > 0;
  if (!any) {
    console_.ShowMessage(kNoActivePort);
    return ActionResult::kNoActivePort;
  }
  if (!bound_done_) {
    console_.ShowMessage(kNotBound);
    return ActionResult::kFailed;
  }
  for (int n = 0; n < kListenerCount; ++n) {
    if (wanted[n] == 0) continue;
    if (!disabled_[n].empty()) {
      console_.Append(Memo::kService, FormatLongTime(clock_.Now()) + " Listener " +
                                          std::to_string(n + 1) + " not started: " + disabled_[n]);
      continue;
    }
    try {
      listeners_[n]->Start(static_cast<std::uint16_t>(bound_[n]), files, settings_.Bind_Address);
    } catch (const std::exception& e) {
      console_.ShowMessage(e.what());
      return ActionResult::kFailed;
    }
  }
  ShowRunning();
  return ActionResult::kStarted;
}

void ServiceHost::ShowStopped() {
  caption_stop_ = false;
  timer_enabled_ = false;
  console_.ShowStartStop(false);
  view_.ShowClockRunning(false);
}

void ServiceHost::ShowRunning() {
  last_tick_ = clock_.Now();
  caption_stop_ = true;
  timer_enabled_ = true;
  console_.ShowStartStop(true);
  view_.ShowClockRunning(true);
}

std::optional<ActionResult> ServiceHost::Tick() {
  if (!timer_enabled_) return std::nullopt;
  const LocalDateTime now = clock_.Now();
  view_.ShowClock(FormatLongTime(now));
  // A tick that comes late (a busy machine, a suspended one) still restarts, once: at the
  // first tick at or past the moment.
  const LocalDateTime before = last_tick_;
  last_tick_ = now;
  if (!RestartMomentPassed(before, now)) return std::nullopt;
  // Stop then Start, whatever the caption says: after a remote port_01_stop the caption
  // reads "Start", and toggling twice would leave every listener stopped.
  const ActionResult stopped = Action(Want::kStop);
  if (stopped != ActionResult::kStopped) return stopped;
  return Action(Want::kStart);
}

void ServiceHost::StopAll() {
  // Every listener stops taking requests at once; then each finishes the ones it has.
  for (auto& l : listeners_) l->StopAccepting();
  for (auto& l : listeners_) l->Stop();
}

bool ServiceHost::ListenerActive(int listener) const {
  return listeners_.at(listener - 1)->Active();
}

std::uint16_t ServiceHost::ListenerPort(int listener) const {
  return listeners_.at(listener - 1)->LocalPort();
}

std::string ServiceHost::RestartLabel() const {
  std::lock_guard lock(label_mutex_);
  return restart_label_;
}

void ServiceHost::StopListener1() {
  listeners_[0]->Stop();
  caption_stop_ = false;
  console_.ShowStartStop(false);
}

void ServiceHost::StartListener1() {
  if (bound_done_ && bound_[0] > 0 && disabled_[0].empty()) {
    listeners_[0]->Start(static_cast<std::uint16_t>(bound_[0]),
                         CertificateFiles(settings_.ExeFolder), settings_.Bind_Address);
  }
  caption_stop_ = true;
  console_.ShowStartStop(true);
}

}  // namespace veltra
