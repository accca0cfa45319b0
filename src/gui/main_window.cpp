/*
 * Implements the Qt side of the operator window: Tmf carries out the WindowView calls of its
 * OperatorWindow presenter (memos, labels, switches, areas, geometry) and passes clicks, the close
 * box, a double click on the version label and a one-second timer tick back to it. The constructor
 * builds widgets and menu and starts the timer before registering itself as the presenter's view;
 * the destructor shuts the presenter down before unregistering. Post and KeepEventsMovingUntil let
 * work started off the UI thread reach it.
 */
#include "gui/main_window.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "gui/config_editor.h"

namespace veltra {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Modal, and the text exactly as given: left to guess, Qt takes a text that looks like HTML
// (an envelope or request holding a tag) for rich text and drops tags, blanks and breaks.
void ShowPlainBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

Tmf::Tmf(OperatorWindow& presenter, QWidget* parent)
    : QMainWindow(parent), presenter_(presenter) {
  setObjectName("mf");
  setWindowTitle(window::kCaption);
  // Default box; SetBoxPresenter replaces it for tests.
  box_presenter_ = [this](const QString& text) { ShowPlainBox(this, windowTitle(), text); };
  BuildWindow();
  BuildMenu();
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, [this] { presenter_.TimerTick(); });
  timer1_->start();  // the presenter does nothing while the listener set's timer is disabled
  // Last, so the presenter's first calls find every widget built.
  presenter_.SetView(this);
}

Tmf::~Tmf() {
  // Shutdown runs while this window is still the presenter's view; only afterwards is the view
  // cleared.
  presenter_.Shutdown();
  presenter_.SetView(nullptr);
}

// True when called on the thread this window object belongs to.
bool Tmf::OnUiThread() const { return QThread::currentThread() == thread(); }

void Tmf::Post(std::function<void()> task) {
  // Queued: the task runs later from the window thread's event loop, even when posted from that
  // thread itself.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Sleeps until an event arrives, then checks again, so `done` must become true as a result of some
// event, such as a posted task.
void Tmf::KeepEventsMovingUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Tmf::ShowBox(const std::string& text) { box_presenter_(Q(text)); }

void Tmf::RunConfigEditor(ConfigEditor& editor) {
  Tconfig_f dialog(editor, this);
  dialog.exec();
}

// memos_ is indexed by the Memo value itself.
QPlainTextEdit* Tmf::MemoOf(Memo m) const { return memos_[static_cast<int>(m)]; }
QCheckBox* Tmf::SwitchBox(Switch s) const { return check_boxes_[window::SwitchIndex(s)]; }

QWidget* Tmf::CaptionWidget(window::Control which) const {
  // Linear search in window::kCaptions order; nullptr when `which` has no caption widget.
  for (std::size_t i = 0; i < captions_.size(); ++i) {
    if (window::kCaptions[i].which == which) return captions_[i];
  }
  return nullptr;
}

window::Control Tmf::ControlOf(const QWidget* w) const {
  for (std::size_t i = 0; i < captions_.size(); ++i) {
    if (captions_[i] == w) return window::kCaptions[i].which;
  }
  for (const QCheckBox* box : check_boxes_) {
    if (box == w) return window::Control::kSwitch;
  }
  if (w == p_client_) return window::Control::kServiceArea;
  if (w == p_bottom_) return window::Control::kCommandArea;
  if (w == statusBar()) return window::Control::kStatusBar;
  // Anything not matched above counts as the top panel.
  return window::Control::kTopPanel;
}

void Tmf::AppendLine(Memo memo, const std::string& line) { MemoOf(memo)->appendPlainText(Q(line)); }

void Tmf::ShowStartStop(bool running) {
  const window::Look look = window::StartStopLook(running);
  bb_start_stop_->setText(look.text);
  bb_start_stop_->setStyleSheet(LookStyle(look));
}

void Tmf::SetLabel(Label label, const std::string& text) {
  switch (label) {
    case Label::kClock: l_time_->setText(Q(text)); break;
    case Label::kDate: l_date_->setText(Q(text)); break;
    case Label::kRestartTime: label_restart_time_->setText(Q(text)); break;
    case Label::kStatus: status_panel_->setText(Q(text)); break;
  }
}

void Tmf::SetClockRunning(bool running) {
  // Only the colour matters here; the look's text is empty.
  l_time_->setStyleSheet(LookStyle({"", window::ClockColour(running), false}));
}

void Tmf::ShowSwitches() {
  for (QCheckBox* box : check_boxes_) box->setVisible(true);
}

void Tmf::TickSwitch(Switch which, bool on) { SwitchBox(which)->setChecked(on); }

void Tmf::ShowArea(Area area, bool visible) {
  (area == Area::kService ? p_client_ : p_bottom_)->setVisible(visible);
}

WindowGeometry Tmf::OuterGeometry() const {
  const QRect outer = frameGeometry();
  return WindowGeometry{outer.top(), outer.left(), outer.height(), outer.width()};
}

void Tmf::PlaceOuter(const WindowGeometry& g) {
  // The file holds the outer rectangle, frame included, as the old program wrote it. The
  // frame is known once the native window exists, so it is made now (it stays hidden).
  create();
  // Without a native window handle the margins are zero and the stored size is used as the inner
  // size.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  move(g.left, g.top);  // a window's position is that of its frame
  const int width = g.width - frame.left() - frame.right();
  const int height = g.height - frame.top() - frame.bottom();
  // Example: stored 800×600 with frame margins 8 left, 8 right, 31 top and 8 bottom gives 784×561;
  // a size that would not stay positive leaves the current size.
  if (width > 0 && height > 0) resize(width, height);
}

WindowGeometry Tmf::WorkAreaNear(const WindowGeometry& g) const {
  const QPoint centre(g.left + g.width / 2, g.top + g.height / 2);
  QScreen* screen = QGuiApplication::screenAt(centre);
  if (!screen) {  // off every screen: the nearest one
    long best = -1;
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect r = s->availableGeometry();
      // Distance from the centre to the rectangle along x, zero when the centre lies within its
      // width: for r spanning 0–1919 and a centre at x 2000, dx is 81.
      const long dx = std::max({r.left() - centre.x(), 0, centre.x() - r.right()});
      const long dy = std::max({r.top() - centre.y(), 0, centre.y() - r.bottom()});
      // Compares squared distances; the first screen seeds `best`, and a tie keeps the earlier
      // screen.
      if (best < 0 || dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        screen = s;
      }
    }
  }
  // Reached only when the application has no screens at all.
  if (!screen) return WindowGeometry{0, 0, 0, 0};  // no screen to fit onto
  const QRect area = screen->availableGeometry();
  return WindowGeometry{area.top(), area.left(), area.height(), area.width()};
}

void Tmf::EndEventLoop(int exit_code) { QCoreApplication::exit(exit_code); }

void Tmf::closeEvent(QCloseEvent* event) {
  // The window never closes itself; the presenter decides and ends the program through
  // EndEventLoop if it chooses.
  event->ignore();
  presenter_.CloseAsked();
}

bool Tmf::eventFilter(QObject* watched, QEvent* event) {
  // A double click on the version label is consumed; every other event keeps the default
  // filtering.
  if (watched == label_version_ && event->type() == QEvent::MouseButtonDblClick) {
    presenter_.VersionDoubleClicked();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace veltra
