// Tmf: the operator's window drawn with Qt Widgets. It only draws what its presenter
// (OperatorWindow) asks for and forwards the operator's clicks to it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <array>
#include <functional>
#include <string>

#include "window/operator_window.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra {

// The style sheet of a caption drawn as `look` says.
QString LookStyle(const window::Look& look);

class Tmf : public QMainWindow, public WindowView {
  Q_OBJECT

 public:
  // Becomes `presenter`'s view.
  explicit Tmf(OperatorWindow& presenter, QWidget* parent = nullptr);
  ~Tmf() override;

  OperatorWindow& Presenter() { return presenter_; }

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
  void ShowWindow() override { show(); }
  void Minimise() override { showMinimized(); }
  WindowGeometry OuterGeometry() const override;
  void PlaceOuter(const WindowGeometry& geometry) override;
  WindowGeometry WorkAreaNear(const WindowGeometry& place) const override;
  void EndEventLoop(int exit_code) override;

  // How a box is shown; tests replace the modal dialog.
  void SetBoxPresenter(std::function<void(const QString&)> presenter) {
    box_presenter_ = std::move(presenter);
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenu();
  QPlainTextEdit* MemoOf(Memo m) const;
  QCheckBox* SwitchBox(Switch s) const;
  QWidget* CaptionWidget(window::Control which) const;
  // The part of the window `w` is (a top-panel control, the panel, an area, the status bar).
  window::Control ControlOf(const QWidget* w) const;

  OperatorWindow& presenter_;
  std::function<void(const QString&)> box_presenter_;

  QWidget* p_top_ = nullptr;
  QWidget* p_client_ = nullptr;
  QWidget* p_bottom_ = nullptr;
  QPushButton* bb_start_stop_ = nullptr;
  QPushButton* bb_config_ = nullptr;
  QLabel* l_time_ = nullptr;
  QLabel* l_date_ = nullptr;
  QLabel* label_version_ = nullptr;
  QLabel* label_restart_time_ = nullptr;
  std::array<QWidget*, std::size(window::kCaptions)> captions_{};  // window::kCaptions order
  std::array<QCheckBox*, window::kSwitchCount> check_boxes_{};      // window::kSwitches order
  std::array<QPlainTextEdit*, window::kMemoCount> memos_{};         // by Memo
  QLabel* status_panel_ = nullptr;
  QMenu* pm_server_ = nullptr;
  QTimer* timer1_ = nullptr;
};

}  // namespace veltra
