/*
 * Carries the operator window's behaviour over a WindowView. Memo, label and button updates from
 * other threads are posted to the UI thread. A box asked for off the UI thread becomes a BoxWait:
 * it is queued under boxes_mutex_ and its thread blocks on the BoxWait's condition variable until
 * the UI thread shows and releases it. Host actions run through HostAction on a helper thread with
 * busy_ set, and Config, Exit or Find Target chosen meanwhile are held in after_action_. Shutdown
 * sets closing_ and releases the waiting threads before stopping the host.
 */
#include "window/operator_window.h"

#include <exception>
#include <optional>
#include <thread>

#include "config/startup.h"
#include "platform/platform.h"
#include "serving/connection_log.h"
#include "window/geometry_file.h"
#include "window/screen_place.h"

namespace veltra {

namespace {
// One shared system query serves as the default; SetServiceQuery replaces it for one window.
const SystemServiceQuery kSystemServiceQuery;
}  // namespace

OperatorWindow::OperatorWindow(std::string exe_folder, WindowView* view)
    : exe_folder_(std::move(exe_folder)), view_(view), service_query_(&kSystemServiceQuery) {}

// After Exit or Find Target has already shut down, this finds host_ null and stops nothing twice.
OperatorWindow::~OperatorWindow() { Shutdown(); }

void OperatorWindow::OnUi(std::function<void()> fn) {
  // On the UI thread the call runs at once, so it keeps its order with direct view calls.
  if (view_->OnUiThread()) {
    fn();
  } else {
    view_->Post(std::move(fn));
  }
}

bool OperatorWindow::IsOn(Switch s) const { return switches_[window::SwitchIndex(s)]; }

void OperatorWindow::Append(Memo m, std::string_view line) {
  // Posted tasks from one thread run in the order they were posted.
  OnUi([this, m, text = std::string(line)] { view_->AppendLine(m, text); });
}

bool OperatorWindow::Closing() const {
  std::lock_guard lock(boxes_mutex_);
  return closing_;
}

void OperatorWindow::ShowMessage(std::string_view text) {
  // Asked on the thread that shows the message (Start's runs beside the UI thread), and only
  // for a port in use.
  std::string copy = StartFailureMessage(text, *service_query_);
  // On the UI thread the box is shown directly and nothing is queued.
  if (view_->OnUiThread()) {
    if (!Closing()) view_->ShowBox(copy);
    return;
  }
  // The box is shared because the asking thread, the queue and pending_ all hold it until it is
  // released.
  auto box = std::make_shared<BoxWait>();
  box->text = std::move(copy);
  {
    std::lock_guard lock(boxes_mutex_);
    // After Shutdown the call returns without a box and without waiting.
    if (closing_) return;
    pending_.insert(box);
    queued_.push_back(box);
  }
  // One task is posted per box; a task that finds the queue already drained does nothing.
  view_->Post([this] { ShowQueuedBoxes(); });
  std::unique_lock lock(box->mutex);
  // The predicate also covers a release that happens before this thread starts waiting.
  box->cv.wait(lock, [&] { return box->done; });
}

void OperatorWindow::ShowQueuedBoxes() {
  // A box is modal: while it is up the UI thread handles events, this task among them. The
  // box up now shows the rest once it is dismissed, so boxes never pile up on each other.
  if (showing_queued_box_) return;
  showing_queued_box_ = true;
  for (;;) {
    std::shared_ptr<BoxWait> box;
    {
      std::lock_guard lock(boxes_mutex_);
      if (queued_.empty()) break;
      box = queued_.front();
      queued_.pop_front();
    }
    // A box dequeued after closing is not shown but is still released, so its thread goes on.
    if (!Closing()) view_->ShowBox(box->text);
    Release(box);
  }
  showing_queued_box_ = false;
}

void OperatorWindow::Release(const std::shared_ptr<BoxWait>& box) {
  {
    std::lock_guard lock(box->mutex);
    // done is set under the box's mutex before notifying, so the waiter cannot miss it; releasing
    // twice is harmless.
    box->done = true;
  }
  box->cv.notify_all();
  std::lock_guard lock(boxes_mutex_);
  pending_.erase(box);
}

std::size_t OperatorWindow::PendingBoxes() const {
  std::lock_guard lock(boxes_mutex_);
  return pending_.size();
}

void OperatorWindow::AppendConnectionLog(std::string_view line) {
  ConnectionLog(ConnectionLogPath(exe_folder_)).Append(line);
}

void OperatorWindow::ShowStartStop(bool running) {
  OnUi([this, running] { view_->ShowStartStop(running); });
}

void OperatorWindow::ShowRestartTime(std::string_view text) {
  OnUi([this, t = std::string(text)] { view_->SetLabel(Label::kRestartTime, t); });
}

void OperatorWindow::ShowClock(std::string_view text) {
  OnUi([this, t = std::string(text)] { view_->SetLabel(Label::kClock, t); });
}

void OperatorWindow::ShowClockRunning(bool running) {
  OnUi([this, running] { view_->SetClockRunning(running); });
}

void OperatorWindow::ShowDate(const std::string& text) { view_->SetLabel(Label::kDate, text); }
void OperatorWindow::ShowStatus(const std::string& text) { view_->SetLabel(Label::kStatus, text); }

void OperatorWindow::SetAutoStart(bool on) {
  switches_[window::SwitchIndex(Switch::kAutoStart)] = on;
  view_->TickSwitch(Switch::kAutoStart, on);
}

void OperatorWindow::PlaceFitted(const WindowGeometry& place, bool place_anyway) {
  // Example: left 1800 and width 903 on a work area at left 0 and width 1920 becomes left 1017,
  // and the window moves.
  const WindowGeometry fitted = OntoWorkArea(place, view_->WorkAreaNear(place));
  if (place_anyway || !SamePlace(fitted, place)) view_->PlaceOuter(fitted);
}

void OperatorWindow::RestoreGeometry() {
  if (auto g = ReadGeometry(exe_folder_)) return PlaceFitted(*g, true);
  KeepOnScreen();
}

void OperatorWindow::KeepOnScreen() { PlaceFitted(view_->OuterGeometry(), false); }

void OperatorWindow::RunKeepingEvents(const std::function<void()>& work) {
  // done is atomic because the helper writes it while the UI loop reads it; error is read only
  // after join.
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread helper([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    // The empty task wakes the event wait so the predicate is checked again.
    view_->Post([] {});  // wakes the loop below
  });
  view_->KeepEventsMovingUntil([&] { return done.load(); });
  helper.join();
  if (error) std::rethrow_exception(error);
}

template <typename Action>
void OperatorWindow::HostAction(Action action) {
  // While busy_ is set, StartStop and TimerTick return at once and WhenIdle defers its action.
  busy_ = true;
  std::optional<ActionResult> result;
  try {
    RunKeepingEvents([&] { result = action(); });
  } catch (const std::exception& e) {
    // A thrown action leaves result empty, so the process is not ended and a waiting choice still
    // runs.
    view_->ShowBox(e.what());
  }
  busy_ = false;
  // A certificate file is gone (at Start or at the daily restart): its message was shown,
  // and the process ends.
  if (result == ActionResult::kEndProcess && actions_.end_process) {
    // A choice waiting for the action is dropped when the process ends.
    after_action_ = nullptr;
    return actions_.end_process();
  }
  if (auto waiting = std::move(after_action_)) {
    // The function is cleared explicitly because a moved-from std::function has no guaranteed
    // state.
    after_action_ = nullptr;
    waiting();
  }
}

void OperatorWindow::WhenIdle(std::function<void()> action) {
  if (!busy_) return action();
  // The first choice waits; later ones while it waits are dropped, as a second Start click is.
  if (!after_action_) after_action_ = std::move(action);
}

void OperatorWindow::StartStop() {
  if (!host_ || busy_) return;
  ServiceHost* host = host_;
  // The host pointer is captured by value, so the helper never reads host_.
  HostAction([host] { return std::optional<ActionResult>(host->StartStop()); });
}

void OperatorWindow::TimerTick() {
  if (!host_ || busy_ || !host_->TimerEnabled()) return;
  ServiceHost* host = host_;
  HostAction([host] { return host->Tick(); });
}

void OperatorWindow::Config() {
  WhenIdle([this] {
    if (actions_.config) actions_.config();
  });
}

void OperatorWindow::SwitchClicked(Switch which, bool ticked) {
  // The switch is stored atomically because request threads read it through IsOn.
  switches_[window::SwitchIndex(which)] = ticked;
  // A click decides which area shows; for the command area the last click wins.
  switch (which) {
    case Switch::kLogService: view_->ShowArea(Area::kService, ticked); break;
    case Switch::kLogCommand:
    // Both log switches drive the command area: ticking Connect and then unticking Command hides
    // it.
    case Switch::kLogConnect: view_->ShowArea(Area::kCommand, ticked); break;
    default: break;
  }
}

void OperatorWindow::VersionDoubleClicked() { view_->ShowSwitches(); }

void OperatorWindow::MenuChosen(window::MenuItem item) {
  auto call = [](const std::function<void()>& fn) {
    if (fn) fn();
  };
  switch (item) {
    case window::MenuItem::kFindTarget: FindTarget(); break;
    case window::MenuItem::kTaminTokenA: call(actions_.tamin_token_a); break;
    case window::MenuItem::kTaminTokenB: call(actions_.tamin_token_b); break;
    case window::MenuItem::kTaminSample: call(actions_.tamin_sample); break;
    case window::MenuItem::kExit: ExitSavingGeometry(); break;
    case window::MenuItem::kSeparator: break;
  }
}

void OperatorWindow::CloseAsked() { view_->Minimise(); }

void OperatorWindow::ExitSavingGeometry() {
  WhenIdle([this] {
    try {
      // The geometry is written before anything stops; if writing fails, the listeners keep
      // running.
      WriteGeometry(exe_folder_, view_->OuterGeometry());
    } catch (const std::exception& e) {
      return view_->ShowBox(e.what());
    }
    Shutdown();
    view_->EndEventLoop(0);
  });
}

void OperatorWindow::FindTarget() {
  WhenIdle([this] {
    try {
      if (actions_.open_folder) {
        actions_.open_folder(exe_folder_);
      } else {
        OpenFileManager(exe_folder_);
      }
    } catch (const std::exception& e) {
      return view_->ShowBox(e.what());
    }
    Shutdown();
    view_->EndEventLoop(0);
  });
}

void OperatorWindow::Shutdown() {
  // Waiting threads go first, so that stopping the listeners never waits on a box.
  std::set<std::shared_ptr<BoxWait>> waiting;
  {
    std::lock_guard lock(boxes_mutex_);
    // closing_ is set under the lock, so a later ShowMessage cannot slip into the queue.
    closing_ = true;
    waiting = pending_;
    queued_.clear();
  }
  for (const auto& box : waiting) Release(box);
  if (host_) {
    ServiceHost* host = host_;
    // host_ is cleared before stopping, so clicks, timer ticks and a second Shutdown leave the
    // listeners alone.
    host_ = nullptr;
    RunKeepingEvents([host] { host->StopAll(); });
  }
}

}  // namespace veltra
