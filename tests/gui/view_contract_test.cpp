// The view contract (tests/window/view_contract.h) on the Qt window, driven through Qt: real
// mouse events on its widgets, and what the widgets show read back from them.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "gui/main_window.h"
#include "tests/gui/gui_test_support.h"
#include "tests/window/view_contract.h"

namespace veltra::testing {
namespace {

// QtViewProbe runs the shared view contract on the Qt window. It owns an OperatorWindow presenter
// and a Tmf window built on it, and carries out the contract's actions with real Qt input: QTest
// mouse clicks, context-menu events and triggered menu actions. Its queries read back what the
// widgets show. Message boxes are caught by SetBoxPresenter into a list instead of being shown.
// MakeViewProbe builds a fresh probe per folder, and every kViewContract case runs against it.
class QtViewProbe : public ViewProbe {
 public:
  // presenter_ is declared before window_, so it is built first and window_ can take it; the box
  // presenter is replaced before show, so no modal box opens during a test.
  explicit QtViewProbe(const std::string& exe_folder) : presenter_(exe_folder), window_(presenter_) {
    window_.SetBoxPresenter([this](const QString& text) { boxes_.push_back(text.toStdString()); });
    window_.show();
  }

  OperatorWindow& Presenter() override { return presenter_; }
  WindowView& View() override { return window_; }
  // Spins the event loop until done holds, giving up after 20 s through ProcessUntil.
  bool SettleUntil(const std::function<bool()>& done) override { return ProcessUntil(done); }

  void DoubleClickVersion() override {
    QTest::mouseDClick(Child<QLabel>(window::CaptionOf(window::Control::kVersion).name),
                       Qt::LeftButton);
  }
  void ClickSwitch(Switch which) override {
    QTest::mouseClick(Child<QCheckBox>(SwitchName(which)), Qt::LeftButton);
  }
  void ClickStartStop() override {
    QTest::mouseClick(Child<QPushButton>(window::CaptionOf(window::Control::kStartStop).name),
                      Qt::LeftButton);
  }
  void ChooseMenuItem(window::MenuItem item) override {
    // Triggers the action of each kMenu entry that matches item; with no match nothing happens.
    for (const window::MenuText& m : window::kMenu) {
      if (m.item == item) Child<QMenu>("PM_Server")->findChild<QAction*>(m.name)->trigger();
    }
  }
  void CloseWindow() override { window_.close(); }
  bool RightClickOpensMenu(window::Control control) override {
    QWidget* w = WidgetOf(control);
    auto* menu = Child<QMenu>("PM_Server");
    bool opened = false;
    QTimer watch;  // runs inside the menu's own loop when it opens
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (QApplication::activePopupWidget() == menu) {
        opened = true;
        menu->close();
      }
    });
    // An interval of 0 fires on every pass of whatever loop is running, including the menu's own
    // loop that the event opens.
    watch.start(0);
    const QPoint at = w->rect().center();
    // The event carries the widget's centre in local and global coordinates, as a real right-click
    // would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
    // A control that opens no menu returns from sendEvent without a nested loop, so opened stays
    // false.
    watch.stop();
    return opened;
  }

  std::string Title() override { return window_.windowTitle().toStdString(); }
  ShownLook LookOf(window::Control c) override {
    QWidget* w = WidgetOf(c);
    w->ensurePolished();
    ShownLook look;
    if (auto* button = qobject_cast<QPushButton*>(w)) look.text = button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w)) look.text = label->text().toStdString();
    // A colour is reported only when the widget has its own style sheet, so palette colours
    // inherited by default are not reported as set.
    if (!w->styleSheet().isEmpty()) {
      const QColor colour = w->palette().color(w->foregroundRole());
      look.colour = window::Colour{static_cast<unsigned char>(colour.red()),
                                   static_cast<unsigned char>(colour.green()),
                                   static_cast<unsigned char>(colour.blue())};
    }
    look.bold = w->font().bold();
    return look;
  }
  bool SwitchVisible(Switch which) override { return Child<QCheckBox>(SwitchName(which))->isVisible(); }
  bool SwitchTicked(Switch which) override { return Child<QCheckBox>(SwitchName(which))->isChecked(); }
  bool AreaVisible(Area area) override {
    return Child<QWidget>(area == Area::kService ? "P_Client" : "P_Bottom")->isVisible();
  }
  std::vector<std::string> MemoLines(Memo memo) override {
    std::vector<std::string> lines;
    // Splitting on '\n' gives one empty line for an empty memo.
    for (const QString& line : Child<QPlainTextEdit>(window::MemoTextOf(memo).name)->toPlainText().split('\n')) {
      lines.push_back(line.toStdString());
    }
    return lines;
  }
  std::vector<std::string> MenuItems() override {
    std::vector<std::string> items;
    for (QAction* a : Child<QMenu>("PM_Server")->actions()) {
      // Separators are reported as "-".
      items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    }
    return items;
  }
  // Counts as minimised only while visible with the minimised flag in the window state.
  bool Minimised() override { return window_.isVisible() && (window_.windowState() & Qt::WindowMinimized); }
  std::vector<std::string> Boxes() override { return boxes_; }

 private:
  template <typename T>
  T* Child(const char* name) {
    T* c = window_.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Maps a Switch to its kSwitches entry through SwitchIndex.
  static const char* SwitchName(Switch which) { return window::kSwitches[window::SwitchIndex(which)].name; }
  QWidget* WidgetOf(window::Control c) {
    switch (c) {
      case window::Control::kTopPanel: return Child<QWidget>("P_Top");
      // kSwitch stands for the first entry in kSwitches.
      case window::Control::kSwitch: return Child<QWidget>(window::kSwitches[0].name);
      case window::Control::kServiceArea: return Child<QWidget>("P_Client");
      case window::Control::kCommandArea: return Child<QWidget>("P_Bottom");
      case window::Control::kStatusBar: return Child<QWidget>("SB_A");
      // Every other control is found by the object name from its caption.
      default: return Child<QWidget>(window::CaptionOf(c).name);
    }
  }

  OperatorWindow presenter_;
  Tmf window_;
  // Box texts in the order the presenter asked for them.
  std::vector<std::string> boxes_;
};

}  // namespace

// The factory the contract calls; each call builds a new presenter and window on exe_folder.
std::unique_ptr<ViewProbe> MakeViewProbe(const std::string& exe_folder) {
  return std::make_unique<QtViewProbe>(exe_folder);
}

// Runs every case in kViewContract against this probe, with names from ViewContractName.
INSTANTIATE_TEST_SUITE_P(QtWindow, ViewContract, ::testing::ValuesIn(kViewContract),
                         ViewContractName);

}  // namespace veltra::testing
