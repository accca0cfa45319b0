// The operator window's widgets and menu, built once by the constructor.
#include "gui/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra {
namespace {

QPlainTextEdit* NewMemo(const char* name, const char* first_line, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setPlainText(first_line);
  return memo;
}

}  // namespace

QString ColourStyle(const char* colour, bool bold) {
  return QString("color: %1;%2").arg(colour, bold ? " font-weight: bold;" : "");
}

void Tmf::BuildWindow() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  p_top_ = new QWidget(central);
  p_top_->setObjectName("P_Top");
  auto* grid = new QGridLayout(p_top_);
  bb_start_stop_ = new QPushButton("Start", p_top_);
  bb_start_stop_->setObjectName("BB_Start_Stop");
  bb_start_stop_->setStyleSheet(ColourStyle("red", true));
  bb_config_ = new QPushButton("Config", p_top_);
  bb_config_->setObjectName("BB_Config");
  l_time_ = new QLabel(window::kClockAtStart, p_top_);
  l_time_->setObjectName("L_Time");
  l_time_->setStyleSheet(ColourStyle("red", false));
  l_date_ = new QLabel(p_top_);
  l_date_->setObjectName("L_Date");
  l_date_->setStyleSheet(ColourStyle("green", false));
  label_version_ = new QLabel(window::kVersion, p_top_);
  label_version_->setObjectName("Label_Version");
  label_version_->setStyleSheet(ColourStyle("black", true));
  label_version_->setCursor(Qt::PointingHandCursor);
  label_version_->installEventFilter(this);
  label_restart_time_ = new QLabel(window::kNoRestartYet, p_top_);
  label_restart_time_->setObjectName("Label_Restart_Time");
  label_restart_time_->setStyleSheet(ColourStyle("maroon", true));
  grid->addWidget(bb_start_stop_, 0, 0);
  grid->addWidget(bb_config_, 0, 1);
  grid->addWidget(l_time_, 0, 2);
  grid->addWidget(l_date_, 0, 3);
  grid->addWidget(label_version_, 0, 4);
  grid->addWidget(label_restart_time_, 0, 5);
  int column_of_switch = 0;
  for (const window::SwitchText& sw : window::kSwitches) {
    auto* box = new QCheckBox(sw.caption, p_top_);
    box->setObjectName(sw.name);
    box->setVisible(false);
    check_boxes_[static_cast<int>(sw.which)] = box;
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
  p_client_->setVisible(false);
  column->addWidget(p_client_, 2);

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
  column->addWidget(p_bottom_, 1);
  column->addStretch(0);

  setCentralWidget(central);
  auto* bar = new QStatusBar(this);
  bar->setObjectName("SB_A");
  status_panel_ = new QLabel(bar);
  bar->addWidget(status_panel_, 1);
  setStatusBar(bar);

  move(window::kDesignedLeft, window::kDesignedTop);
  resize(window::kDesignedClientWidth, window::kDesignedClientHeight);
}

void Tmf::BuildMenu() {
  pm_server_ = new QMenu(this);
  pm_server_->setObjectName("PM_Server");
  for (const window::MenuText& m : window::kMenu) {
    if (m.item == window::MenuItem::kSeparator) {
      pm_server_->addSeparator();
      continue;
    }
    QAction* a = pm_server_->addAction(m.caption);
    a->setObjectName(m.name);
    connect(a, &QAction::triggered, this, [this, item = m.item] { presenter_.MenuChosen(item); });
  }

  std::vector<QWidget*> owners = {p_top_, bb_start_stop_, bb_config_};
  owners.insert(owners.end(), check_boxes_.begin(), check_boxes_.end());
  for (QWidget* w : owners) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& p) { pm_server_->exec(w->mapToGlobal(p)); });
  }
}

}  // namespace veltra
