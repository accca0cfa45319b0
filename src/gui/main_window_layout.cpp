// The operator window's widgets and menu, built once by the constructor.
#include "gui/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace veltra {
namespace {

constexpr const char* kVersion = "R:1403/01/17 16:00";

struct SwitchSpec {
  Switch which;
  const char* name;
  const char* caption;
};
const SwitchSpec kSwitches[] = {
    {Switch::kLogService, "CB_LS", "Log Service"},
    {Switch::kLogCommand, "CB_LC", "Log Command"},
    {Switch::kLogConnect, "CB_LCD", "Log Conect Disconnect"},
    {Switch::kShowRequest, "CB_Show_Request", "Show Request"},
    {Switch::kShowResponse, "CB_Show_Response", "Show Response"},
    {Switch::kAutoStart, "CB_Auto_Start", "Auto Start"},
};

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
  l_time_ = new QLabel("00:00:00", p_top_);
  l_time_->setObjectName("L_Time");
  l_time_->setStyleSheet(ColourStyle("red", false));
  l_date_ = new QLabel(p_top_);
  l_date_->setObjectName("L_Date");
  l_date_->setStyleSheet(ColourStyle("green", false));
  label_version_ = new QLabel(kVersion, p_top_);
  label_version_->setObjectName("Label_Version");
  label_version_->setStyleSheet(ColourStyle("black", true));
  label_version_->setCursor(Qt::PointingHandCursor);
  label_version_->installEventFilter(this);
  label_restart_time_ = new QLabel("----", p_top_);
  label_restart_time_->setObjectName("Label_Restart_Time");
  label_restart_time_->setStyleSheet(ColourStyle("maroon", true));
  grid->addWidget(bb_start_stop_, 0, 0);
  grid->addWidget(bb_config_, 0, 1);
  grid->addWidget(l_time_, 0, 2);
  grid->addWidget(l_date_, 0, 3);
  grid->addWidget(label_version_, 0, 4);
  grid->addWidget(label_restart_time_, 0, 5);
  for (std::size_t i = 0; i < std::size(kSwitches); ++i) {
    auto* box = new QCheckBox(kSwitches[i].caption, p_top_);
    box->setObjectName(kSwitches[i].name);
    box->setVisible(false);
    check_boxes_[i] = box;
    grid->addWidget(box, 1, static_cast<int>(i));
    const Switch which = kSwitches[i].which;
    connect(box, &QCheckBox::toggled, this,
            [this, which](bool on) { switches_[static_cast<int>(which)] = on; });
  }
  // A click (not a programmatic change) decides which area shows; the last click wins.
  connect(check_boxes_[0], &QCheckBox::clicked, this, [this](bool on) { p_client_->setVisible(on); });
  connect(check_boxes_[1], &QCheckBox::clicked, this, [this](bool on) { p_bottom_->setVisible(on); });
  connect(check_boxes_[2], &QCheckBox::clicked, this, [this](bool on) { p_bottom_->setVisible(on); });
  connect(bb_start_stop_, &QPushButton::clicked, this, &Tmf::StartStop);
  connect(bb_config_, &QPushButton::clicked, this, [this] {
    if (actions_.config) actions_.config();
  });
  column->addWidget(p_top_);

  p_client_ = new QWidget(central);
  p_client_->setObjectName("P_Client");
  auto* client_layout = new QVBoxLayout(p_client_);
  auto* service_tabs = new QTabWidget(p_client_);
  auto* service_page = new QSplitter(Qt::Horizontal, service_tabs);
  memos_[static_cast<int>(Memo::kService)] = NewMemo("MS", "Service", service_page);
  memos_[static_cast<int>(Memo::kService2)] = NewMemo("MS2", "Service", service_page);
  service_tabs->addTab(service_page, "Service");
  client_layout->addWidget(service_tabs);
  p_client_->setVisible(false);
  column->addWidget(p_client_, 2);

  p_bottom_ = new QWidget(central);
  p_bottom_->setObjectName("P_Bottom");
  auto* bottom_layout = new QVBoxLayout(p_bottom_);
  auto* command_tabs = new QTabWidget(p_bottom_);
  auto* command_page = new QSplitter(Qt::Horizontal, command_tabs);
  memos_[static_cast<int>(Memo::kDisconnect)] =
      NewMemo("Mem_Disconnect", "Disconnect", command_page);
  memos_[static_cast<int>(Memo::kCommand)] = NewMemo("Mem_Command", "Command", command_page);
  memos_[static_cast<int>(Memo::kConnect)] = NewMemo("Mem_Connect", "Connect", command_page);
  command_tabs->addTab(command_page, "Command");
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

  move(686, 231);
  resize(903, 631);
}

void Tmf::BuildMenu() {
  pm_server_ = new QMenu(this);
  pm_server_->setObjectName("PM_Server");
  auto add = [this](const char* name, const char* text, std::function<void()> fn) {
    QAction* a = pm_server_->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
  };
  auto call = [](std::function<void()>& fn) {
    if (fn) fn();
  };
  add("Find_Target1", "Find Target", [this] { FindTarget(); });
  pm_server_->addSeparator();
  add("Test_Tamin_Token_A", "Test Tamin Token A", [this, call] { call(actions_.tamin_token_a); });
  add("estTaminTokenB1", "Test Tamin Token B", [this, call] { call(actions_.tamin_token_b); });
  add("test1", "test", [this, call] { call(actions_.tamin_sample); });
  pm_server_->addSeparator();
  add("Exit1", "Exit", [this] { ExitSavingGeometry(); });

  std::vector<QWidget*> owners = {p_top_, bb_start_stop_, bb_config_};
  owners.insert(owners.end(), check_boxes_.begin(), check_boxes_.end());
  for (QWidget* w : owners) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& p) { pm_server_->exec(w->mapToGlobal(p)); });
  }
}

}  // namespace veltra
