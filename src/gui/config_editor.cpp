/*
 * Builds the Qt dialog of the configuration editor: one labelled line edit per entry of
 * window::kConfigFields, a Save and a Test button forwarding to the ConfigEditor presenter, and
 * the question and message boxes the presenter reaches through ConfigView. The constructor fills
 * the fields through the presenter before fixing the size, and Esc is swallowed so only the close
 * box or the presenter's Close ends the dialog.
 */
#include "gui/config_editor.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace veltra {

Tconfig_f::Tconfig_f(ConfigEditor& editor, QWidget* parent) : QDialog(parent), editor_(editor) {
  setObjectName("config_f");
  setWindowTitle(window::kEditorCaption);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
  setModal(true);
  // Default question box; SetAsk replaces it for tests.
  ask_ = [this](const QString& question) {
    QMessageBox box(QMessageBox::Question, windowTitle(), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);  // the text as given, never guessed to be HTML
    return box.exec() == QMessageBox::Yes;
  };
  box_ = [this](const QString& text) {
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };

  auto* grid = new QGridLayout(this);
  int row = 0;
  for (const window::ConfigField& f : window::kConfigFields) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(f.name);
    edit->setToolTip(f.tooltip);
    edit->setPlaceholderText(f.placeholder);
    // The field index the presenter uses is the position in window::kConfigFields; FieldText and
    // SetFieldText index fields_ the same way.
    fields_[row] = edit;
    grid->addWidget(new QLabel(f.label, this), row, 0);
    grid->addWidget(edit, row, 1);
    if (f.note) grid->addWidget(new QLabel(f.note, this), row, 2);
    ++row;
  }
  // The password edit is picked by its index, window::kPasswordField, not by its name.
  QLineEdit* password = fields_[window::kPasswordField];
  password->setEchoMode(QLineEdit::Password);
  // The platform's echo glyph is a bullet; ask for the asterisk the operators know.
  password->setStyleSheet("lineedit-password-character: 42;");
  bb_save_ = new QPushButton(window::kSaveCaption, this);
  bb_save_->setObjectName("BB_Save");
  bb_test_ = new QPushButton(window::kTestCaption, this);
  bb_test_->setObjectName("BB_Test_Connection");
  grid->addWidget(bb_save_, row, 0);
  grid->addWidget(bb_test_, row, 1);
  // Each click hands the presenter this dialog as its view.
  connect(bb_save_, &QPushButton::clicked, this, [this] { editor_.Save(*this); });
  connect(bb_test_, &QPushButton::clicked, this, [this] { editor_.Test(*this); });

  // Must follow the loop, because filling goes through SetFieldText into fields_; the fixed size
  // is taken after filling, so it fits the loaded texts.
  editor_.Fill(*this);
  setFixedSize(sizeHint());
  // Centred on the desktop, not over the window that opens it.
  if (QScreen* desktop = screen()) {
    const QRect area = desktop->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void Tconfig_f::keyPressEvent(QKeyEvent* event) {
  // Accepted and dropped, so QDialog never sees Esc and cannot reject the dialog; every other key
  // gets the default handling.
  if (event->key() == Qt::Key_Escape) return event->accept();
  QDialog::keyPressEvent(event);
}

std::string Tconfig_f::FieldText(std::size_t field) const {
  // The text comes back as UTF-8.
  return fields_[field]->text().toStdString();
}

void Tconfig_f::SetFieldText(std::size_t field, const std::string& text) {
  fields_[field]->setText(QString::fromStdString(text));
}

}  // namespace veltra
