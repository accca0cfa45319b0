#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <QWindow>

#include <optional>
#include <thread>

#include "host/platform.h"
#include "host/startup.h"
#include "host/stdout_console.h"

namespace veltra {
namespace {

constexpr const char* kCaption = "Veltra https  web service 1402/09/22";

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Modal, and the text exactly as given: left to guess, Qt takes a text that looks like HTML
// (an envelope or request holding a tag) for rich text and drops tags, blanks and breaks.
void ShowPlainBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

Tmf::Tmf(std::string exe_folder, QWidget* parent)
    : QMainWindow(parent), exe_folder_(std::move(exe_folder)) {
  setObjectName("mf");
  setWindowTitle(kCaption);
  box_presenter_ = [this](const QString& text) { ShowPlainBox(this, windowTitle(), text); };
  BuildWindow();
  BuildMenu();
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, &Tmf::OnTimer);
  timer1_->start();  // ServiceHost::Tick does nothing while its timer is disabled
}

Tmf::~Tmf() { Shutdown(); }


bool Tmf::OnUiThread() const { return QThread::currentThread() == thread(); }

void Tmf::OnUi(std::function<void()> fn) {
  if (OnUiThread()) {
    fn();
  } else {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
}

bool Tmf::IsOn(Switch s) const { return switches_[static_cast<int>(s)]; }

QPlainTextEdit* Tmf::MemoOf(Memo m) const { return memos_[static_cast<int>(m)]; }

void Tmf::Append(Memo m, std::string_view line) {
  // Queued calls from one thread run in the order they were posted.
  OnUi([this, m, text = Q(line)] { MemoOf(m)->appendPlainText(text); });
}

void Tmf::ShowMessage(std::string_view text) {
  const QString q = Q(text);
  if (OnUiThread()) {
    {
      std::lock_guard lock(boxes_mutex_);
      if (closing_) return;
    }
    box_presenter_(q);
    return;
  }
  auto box = std::make_shared<BoxWait>();
  {
    std::lock_guard lock(boxes_mutex_);
    if (closing_) return;
    pending_.insert(box);
  }
  QMetaObject::invokeMethod(
      this,
      [this, box, q] {
        bool closing;
        {
          std::lock_guard lock(boxes_mutex_);
          closing = closing_;
        }
        if (!closing) box_presenter_(q);
        Release(box);
      },
      Qt::QueuedConnection);
  std::unique_lock lock(box->mutex);
  box->cv.wait(lock, [&] { return box->done; });
}

void Tmf::Release(const std::shared_ptr<BoxWait>& box) {
  {
    std::lock_guard lock(box->mutex);
    box->done = true;
  }
  box->cv.notify_all();
  std::lock_guard lock(boxes_mutex_);
  pending_.erase(box);
}

std::size_t Tmf::PendingBoxes() const {
  std::lock_guard lock(boxes_mutex_);
  return pending_.size();
}

void Tmf::AppendConnectionLog(std::string_view line) {
  std::lock_guard lock(ConnectionLogLock());
  AppendLineToFile(ConnectionLogPath(exe_folder_), line);
}

void Tmf::ShowStartStop(bool running) {
  OnUi([this, running] {
    bb_start_stop_->setText(running ? "Stop" : "Start");
    bb_start_stop_->setStyleSheet(ColourStyle(running ? "green" : "red", true));
  });
}

void Tmf::ShowRestartTime(std::string_view text) {
  OnUi([this, q = Q(text)] { label_restart_time_->setText(q); });
}

void Tmf::ShowClock(std::string_view text) {
  OnUi([this, q = Q(text)] { l_time_->setText(q); });
}

void Tmf::ShowClockRunning(bool running) {
  OnUi([this, running] { l_time_->setStyleSheet(ColourStyle(running ? "green" : "red", false)); });
}

void Tmf::ShowDate(const QString& text) { l_date_->setText(text); }
void Tmf::ShowStatus(const QString& text) { status_panel_->setText(text); }
void Tmf::SetAutoStart(bool on) { check_boxes_[static_cast<int>(Switch::kAutoStart)]->setChecked(on); }

void Tmf::RestoreGeometry() {
  auto g = ReadGeometry(exe_folder_);
  if (!g) return;
  // The file holds the outer rectangle, frame included, as the old program wrote it. The
  // frame is known once the native window exists, so it is made now (it stays hidden).
  create();
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  move(g->left, g->top);  // a window's position is that of its frame
  const int width = g->width - frame.left() - frame.right();
  const int height = g->height - frame.top() - frame.bottom();
  if (width > 0 && height > 0) resize(width, height);
}

void Tmf::RunKeepingEvents(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr error;
  std::thread helper([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  helper.join();
  if (error) std::rethrow_exception(error);
}

void Tmf::StartStop() {
  if (!host_ || busy_) return;
  busy_ = true;
  ActionResult result = ActionResult::kFailed;
  try {
    RunKeepingEvents([&] { result = host_->StartStop(); });
  } catch (const std::exception& e) {
    box_presenter_(Q(e.what()));
  }
  busy_ = false;
  if (result == ActionResult::kEndProcess && actions_.end_process) actions_.end_process();
}

void Tmf::OnTimer() {
  if (!host_ || busy_ || !host_->TimerEnabled()) return;
  busy_ = true;
  std::optional<ActionResult> result;
  try {
    RunKeepingEvents([&] { result = host_->Tick(); });
  } catch (const std::exception& e) {
    box_presenter_(Q(e.what()));
  }
  busy_ = false;
  // The daily restart found a certificate file gone: its message was shown, and the
  // process ends as it does when Start finds it.
  if (result == ActionResult::kEndProcess && actions_.end_process) actions_.end_process();
}

void Tmf::ExitSavingGeometry() {
  try {
    const QRect outer = frameGeometry();
    WriteGeometry(exe_folder_, WindowGeometry{outer.top(), outer.left(), outer.height(),
                                              outer.width()});
  } catch (const std::exception& e) {
    box_presenter_(Q(e.what()));
  }
  Shutdown();
  QCoreApplication::exit(0);
}

void Tmf::FindTarget() {
  if (actions_.open_folder) {
    actions_.open_folder(exe_folder_);
  } else {
    OpenFileManager(exe_folder_);
  }
  Shutdown();
  QCoreApplication::exit(0);
}

void Tmf::Shutdown() {
  // Waiting threads go first, so that stopping the listeners never waits on a box.
  std::set<std::shared_ptr<BoxWait>> waiting;
  {
    std::lock_guard lock(boxes_mutex_);
    closing_ = true;
    waiting = pending_;
  }
  for (const auto& box : waiting) Release(box);
  if (host_) {
    ServiceHost* host = host_;
    host_ = nullptr;
    RunKeepingEvents([host] { host->StopAll(); });
  }
}

void Tmf::closeEvent(QCloseEvent* event) {
  event->ignore();
  showMinimized();
}

bool Tmf::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_version_ && event->type() == QEvent::MouseButtonDblClick) {
    for (QCheckBox* box : check_boxes_) box->setVisible(true);
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace veltra
