// Tconfig_f: the configuration editor drawn with Qt Widgets, a modal dialog over its
// presenter (ConfigEditor), which loads, saves and tests.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <functional>
#include <string>

#include "window/config_editor.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra {

class Tconfig_f : public QDialog, public ConfigView {
  Q_OBJECT

 public:
  // Builds the fields and fills them from `editor`.
  explicit Tconfig_f(ConfigEditor& editor, QWidget* parent = nullptr);

  // ConfigView
  std::string FieldText(std::size_t field) const override;
  void SetFieldText(std::size_t field, const std::string& text) override;
  void FocusTestButton() override { bb_test_->setFocus(); }
  void ShowBox(const std::string& text) override { box_(QString::fromStdString(text)); }
  bool AskYesNo(const std::string& question) override { return ask_(QString::fromStdString(question)); }
  void Close() override { accept(); }

  // The Yes/No question after a successful test; tests replace it.
  void SetAsk(std::function<bool(const QString&)> ask) { ask_ = std::move(ask); }
  // The editor's own error box; tests replace it.
  void SetBox(std::function<void(const QString&)> box) { box_ = std::move(box); }

 protected:
  // Only the close box (or Yes after a successful Test) closes the editor: never Esc.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ConfigEditor& editor_;
  std::function<bool(const QString&)> ask_;
  std::function<void(const QString&)> box_;
  std::array<QLineEdit*, window::kConfigFieldCount> fields_{};
  QPushButton* bb_save_ = nullptr;
  QPushButton* bb_test_ = nullptr;
};

}  // namespace veltra
