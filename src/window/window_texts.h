// What the operator window shows and how, whatever draws it: its captions and their
// colours, the switches, the memos and the areas with their weights, the popup menu and where
// it opens, and the configuration editor's fields. The Qt and the Win32 windows build their
// controls from these tables and decide nothing of this themselves.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

#include "serving/console.h"
#include "window/window_view.h"

namespace veltra::window {

inline constexpr const char* kCaption = "Veltra https  web service 1402/09/22";
inline constexpr const char* kVersion = "R:1403/01/17 16:00";
inline constexpr const char* kClockAtStart = "00:00:00";
inline constexpr const char* kStartCaption = "Start";
inline constexpr const char* kStopCaption = "Stop";
inline constexpr const char* kConfigCaption = "Config";

struct Colour {
  unsigned char red, green, blue;
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};
inline constexpr Colour kRed{255, 0, 0}, kGreen{0, 128, 0}, kMaroon{128, 0, 0},
    kBlack{0, 0, 0};

// The parts of the window an operator can point at.
enum class Control {
  kStartStop,    // BB_Start_Stop
  kConfig,       // BB_Config
  kClock,        // L_Time
  kDate,         // L_Date
  kVersion,      // Label_Version
  kRestartTime,  // Label_Restart_Time
  kTopPanel,     // P_Top, between its controls
  kSwitch,       // any of the six switches
  kServiceArea,  // P_Client: its page and memos
  kCommandArea,  // P_Bottom
  kStatusBar,    // SB_A
};
// How a caption of the top panel is drawn; no colour means the system's.
struct Look {
  const char* text;
  std::optional<Colour> colour;
  bool bold;
};
// Start/Stop says whether the listeners run: "Stop" in green, or "Start" in red.
constexpr Look StartStopLook(bool running) {
  return running ? Look{kStopCaption, kGreen, true} : Look{kStartCaption, kRed, true};
}
// The clock is green while the listeners run, red otherwise.
constexpr Colour ClockColour(bool running) { return running ? kGreen : kRed; }

struct CaptionText {
  Control which;
  const char* name;
  Look look;  // when the window opens
};
// The top panel's buttons and labels, left to right.
inline constexpr CaptionText kCaptions[] = {
    {Control::kStartStop, "BB_Start_Stop", StartStopLook(false)},
    {Control::kConfig, "BB_Config", {kConfigCaption, std::nullopt, false}},
    {Control::kClock, "L_Time", {kClockAtStart, ClockColour(false), false}},
    {Control::kDate, "L_Date", {"", kGreen, false}},
    {Control::kVersion, "Label_Version", {kVersion, kBlack, true}},
    {Control::kRestartTime, "Label_Restart_Time", {veltra::kNoRestartYet, kMaroon, true}},
};
constexpr const CaptionText& CaptionOf(Control which) {
  for (const CaptionText& c : kCaptions) {
    if (c.which == which) return c;
  }
  return kCaptions[0];
}

// The popup menu belongs to the top panel, its two buttons and its switches; the labels lie
// on the panel and show its menu. The memo areas and the status bar have none.
constexpr bool OpensPopupMenu(Control c) {
  return c != Control::kServiceArea && c != Control::kCommandArea && c != Control::kStatusBar;
}

// The service area takes twice the height of the command area when both are shown.
constexpr int AreaWeight(Area area) { return area == Area::kService ? 2 : 1; }

struct SwitchText {
  Switch which;
  const char* name;
  const char* caption;
};
// In the order they stand on the top panel.
inline constexpr SwitchText kSwitches[] = {
    {Switch::kLogService, "CB_LS", "Log Service"},
    {Switch::kLogCommand, "CB_LC", "Log Command"},
    {Switch::kLogConnect, "CB_LCD", "Log Conect Disconnect"},
    {Switch::kShowRequest, "CB_Show_Request", "Show Request"},
    {Switch::kShowResponse, "CB_Show_Response", "Show Response"},
    {Switch::kAutoStart, "CB_Auto_Start", "Auto Start"},
};
inline constexpr std::size_t kSwitchCount = std::size(kSwitches);
// A switch's place in kSwitches: both views keep and number their switches in this order.
constexpr std::size_t SwitchIndex(Switch which) {
  std::size_t i = 0;
  while (i + 1 < kSwitchCount && kSwitches[i].which != which) ++i;
  return i;
}

struct MemoText {
  Memo which;
  const char* name;
  const char* first_line;
};
// The service page holds MS (left) and MS2; the command page Mem_Disconnect (left),
// Mem_Command and Mem_Connect.
inline constexpr MemoText kServiceMemos[] = {{Memo::kService, "MS", "Service"},
                                             {Memo::kService2, "MS2", "Service"}};
inline constexpr MemoText kCommandMemos[] = {{Memo::kDisconnect, "Mem_Disconnect", "Disconnect"},
                                             {Memo::kCommand, "Mem_Command", "Command"},
                                             {Memo::kConnect, "Mem_Connect", "Connect"}};
inline constexpr std::size_t kMemoCount = std::size(kServiceMemos) + std::size(kCommandMemos);
constexpr const MemoText& MemoTextOf(Memo which) {
  for (const MemoText& m : kCommandMemos) {
    if (m.which == which) return m;
  }
  for (const MemoText& m : kServiceMemos) {
    if (m.which == which) return m;
  }
  return kServiceMemos[0];
}
inline constexpr const char* kServicePage = "Service";
inline constexpr const char* kCommandPage = "Command";

enum class MenuItem { kFindTarget, kTaminTokenA, kTaminTokenB, kTaminSample, kExit, kSeparator };
struct MenuText {
  MenuItem item;
  const char* name;  // empty for a separator
  const char* caption;
};
inline constexpr MenuText kMenu[] = {
    {MenuItem::kFindTarget, "Find_Target1", "Find Target"},
    {MenuItem::kSeparator, "", ""},
    {MenuItem::kTaminTokenA, "Test_Tamin_Token_A", "Test Tamin Token A"},
    {MenuItem::kTaminTokenB, "estTaminTokenB1", "Test Tamin Token B"},
    {MenuItem::kTaminSample, "test1", "test"},
    {MenuItem::kSeparator, "", ""},
    {MenuItem::kExit, "Exit1", "Exit"},
};

// The configuration editor.
inline constexpr const char* kEditorCaption = "Config";
inline constexpr const char* kSaveCaption = "Save";
inline constexpr const char* kTestCaption = "Test ";
inline constexpr const char* kConnectedQuestion = " Connected successfully  \n\r\n\r  Close Config ? ";

struct ConfigField {
  const char* name;  // the edit field
  const char* key;   // section [config]
  const char* label;
  const char* tooltip;
  const char* placeholder;
  const char* note;  // beside the field, or null
};
// In the order the editor shows them and Save writes them.
inline constexpr ConfigField kConfigFields[] = {
    {"E_ProviderName", "ProviderName", "Provider", "ProviderName", "ProviderName", nullptr},
    {"E_DataBase_Server", "DataBase_Server", "Server", "DataBase  Server", "DataBase Server",
     nullptr},
    {"E_Database_Name", "Database_Name", "DataBase", "Database Name", "Database Name", nullptr},
    {"E_DataBase_Username", "DataBase_Username", "Username", "DataBase Username",
     "DataBase Username", nullptr},
    {"E_DataBase_Password", "DataBase_Password", "Password", "DataBase Password",
     "DataBase Password", nullptr},
    {"E_Coding_Mode", "Coding_Mode", "Codeing", "Coding Mode  0  or 1 or  2",
     "Coding Mode  0  or 1 or  2", nullptr},
    {"E_Port_01", "Port_01", "Port  01", "Port 1  Post  For HTTPS  Use :  443   codeing", "Port 1",
     "For HTTPS / SSL  Use :  443  Post codeing"},
    {"E_Port_02", "Port_02", "Port  02", "Port 2  Post", "Port 2", nullptr},
    {"E_Port_03", "Port_03", "Port  03", "Port  3  Post", "Port 3", nullptr},
    {"E_Port_04", "Port_04", "Port  04", "Port 4  Post", "Port 4", nullptr},
    {"E_Port_05", "Port_05", "Port  05",
     "Port  5  Get   No Codeing  http://127.0.0.1:8085/?id=1430&params='1','2','3','4','5','6',"
     "'7','username','password','11','09000000000'&token=0&lucp=0",
     "Port 5", "All Get Requset  sample  Caller ID Insert"},
    {"E_Port_06", "Port_06", "Port  06", "Port  6  Post   No Codeing", "Port 6",
     " Post Request  Send File to Server"},
    {"E_Port_07", "Port_07", "Port  07", "Port  7  No Codeing", "Port 7",
     "Request  Recice File From Server"},
};
inline constexpr std::size_t kConfigFieldCount = std::size(kConfigFields);
inline constexpr std::size_t kPasswordField = 4;  // shown masked, stored shifted, opens empty

}  // namespace veltra::window
