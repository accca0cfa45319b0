// The operator window's widgets and menu, built once by the constructor.
#include "gui/main_window.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra {
namespace {

// Makes a read-only memo that starts with its one given line; the parent widget owns it.
QPlainTextEdit* NewMemo(const char* name, const char* first_line, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setPlainText(first_line);
  return memo;
}

}  // namespace

// Builds a Qt style sheet from a look: a colour rule only when a colour is set, then bold. For
// example, red and bold gives "color: #ff0000; font-weight: bold;". Trimming drops the leading
// space of a bold-only sheet, and a plain look gives an empty sheet.
QString LookStyle(const window::Look& look) {
  QString style;
  if (look.colour) {
    style = "color: " + QColor(look.colour->red, look.colour->green, look.colour->blue).name() + ";";
  }
  if (look.bold) style += " font-weight: bold;";
  return style.trimmed();
}

// Lays out one zero-margin, zero-spacing column: the caption and switch grid, then the service and
// command memo areas (both hidden, sized by AreaWeight), then the status bar.
void Tmf::BuildWindow() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  p_top_ = new QWidget(central);
  p_top_->setObjectName("P_Top");
  auto* grid = new QGridLayout(p_top_);
  int column_of_caption = 0;
  for (const window::CaptionText& c : window::kCaptions) {
    // Only the start/stop and config captions become push buttons; every other caption becomes a
    // label.
    const bool button = c.which == window::Control::kStartStop || c.which == window::Control::kConfig;
    QWidget* w = button ? static_cast<QWidget*>(new QPushButton(c.look.text, p_top_))
                        : static_cast<QWidget*>(new QLabel(c.look.text, p_top_));
    w->setObjectName(c.name);
    w->setStyleSheet(LookStyle(c.look));
    grid->addWidget(w, 0, column_of_caption++);
    // The slot is the caption's offset within kCaptions, found by pointer subtraction; for
    // example, the third entry lands in captions_[2].
    captions_[static_cast<std::size_t>(&c - window::kCaptions)] = w;
  }
  // These casts rely on the button/label choice above: the two button controls are cast to
  // QPushButton and the rest to QLabel.
  bb_start_stop_ = static_cast<QPushButton*>(CaptionWidget(window::Control::kStartStop));
  bb_config_ = static_cast<QPushButton*>(CaptionWidget(window::Control::kConfig));
  l_time_ = static_cast<QLabel*>(CaptionWidget(window::Control::kClock));
  l_date_ = static_cast<QLabel*>(CaptionWidget(window::Control::kDate));
  label_version_ = static_cast<QLabel*>(CaptionWidget(window::Control::kVersion));
  label_restart_time_ = static_cast<QLabel*>(CaptionWidget(window::Control::kRestartTime));
  // The hand cursor marks the version label as clickable; the installed filter lets this window
  // see its events.
  label_version_->setCursor(Qt::PointingHandCursor);
  label_version_->installEventFilter(this);
  int column_of_switch = 0;
  for (const window::SwitchText& sw : window::kSwitches) {
    auto* box = new QCheckBox(sw.caption, p_top_);
    box->setObjectName(sw.name);
    // Switches start hidden in the grid's second row, each stored under its switch index.
    box->setVisible(false);
    check_boxes_[window::SwitchIndex(sw.which)] = box;
    grid->addWidget(box, 1, column_of_switch++);
    // A click, not a programmatic change, is the operator's.
    connect(box, &QCheckBox::clicked, this,
            [this, which = sw.which](bool on) { presenter_.SwitchClicked(which, on); });
  }
  connect(bb_start_stop_, &QPushButton::clicked, this, [this] { presenter_.StartStop(); });
  connect(bb_config_, &QPushButton::clicked, this, [this] { presenter_.Config(); });
  column->addWidget(p_top_);

  p_client_ = new QWidget(central);
  p_client_->setObjectName("P_Client");
  auto* client_layout = new QVBoxLayout(p_client_);
  auto* service_tabs = new QTabWidget(p_client_);
  auto* service_page = new QSplitter(Qt::Horizontal, service_tabs);
  for (const window::MemoText& m : window::kServiceMemos) {
    memos_[static_cast<int>(m.which)] = NewMemo(m.name, m.first_line, service_page);
  }
  service_tabs->addTab(service_page, window::kServicePage);
  client_layout->addWidget(service_tabs);
  // The service area starts hidden; when shown, its weight sets its share of the column's height.
  p_client_->setVisible(false);
  column->addWidget(p_client_, window::AreaWeight(Area::kService));

  p_bottom_ = new QWidget(central);
  p_bottom_->setObjectName("P_Bottom");
  auto* bottom_layout = new QVBoxLayout(p_bottom_);
  auto* command_tabs = new QTabWidget(p_bottom_);
  auto* command_page = new QSplitter(Qt::Horizontal, command_tabs);
  for (const window::MemoText& m : window::kCommandMemos) {
    memos_[static_cast<int>(m.which)] = NewMemo(m.name, m.first_line, command_page);
  }
  command_tabs->addTab(command_page, window::kCommandPage);
  bottom_layout->addWidget(command_tabs);
  p_bottom_->setVisible(false);
  column->addWidget(p_bottom_, window::AreaWeight(Area::kCommand));
  column->addStretch(0);

  setCentralWidget(central);
  auto* bar = new QStatusBar(this);
  bar->setObjectName("SB_A");
  // Stretch 1 lets the status label fill the bar's width.
  status_panel_ = new QLabel(bar);
  bar->addWidget(status_panel_, 1);
  setStatusBar(bar);

  // The window opens at its designed position and size.
  move(window::kDesignedLeft, window::kDesignedTop);
  resize(window::kDesignedClientWidth, window::kDesignedClientHeight);
}

// Walks p_top_'s children, so it needs BuildWindow's widgets first. One popup menu is shared by
// every control that opens it.
void Tmf::BuildMenu() {
  pm_server_ = new QMenu(this);
  pm_server_->setObjectName("PM_Server");
  for (const window::MenuText& m : window::kMenu) {
    // A separator entry adds a divider and gets no action or connection.
    if (m.item == window::MenuItem::kSeparator) {
      pm_server_->addSeparator();
      continue;
    }
    QAction* a = pm_server_->addAction(m.caption);
    a->setObjectName(m.name);
    // Each action passes only its MenuItem to the presenter.
    connect(a, &QAction::triggered, this, [this, item = m.item] { presenter_.MenuChosen(item); });
  }

  // The panel itself joins its direct children, so its empty space can open the menu too when
  // OpensPopupMenu accepts its control.
  QList<QWidget*> parts = p_top_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  parts << p_top_;
  for (QWidget* w : parts) {
    if (!window::OpensPopupMenu(ControlOf(w))) continue;
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    // The click point is mapped to screen coordinates because exec places the menu globally.
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& p) { pm_server_->exec(w->mapToGlobal(p)); });
  }
}

}  // namespace veltra
