// The control identifiers of the Win32 operator window and its configuration editor, shared
// with the tests that drive them through window messages.
#pragma once

namespace veltra::win32 {

// The main window's class; its caption is window::kCaption.
inline constexpr const wchar_t* kWindowClass = L"VeltraWebServiceMainWindow";

enum ControlId : int {
  // The top panel's captions, in window::kCaptions order.
  kStartStopId = 101,  // BB_Start_Stop
  kConfigId,           // BB_Config
  kTimeId,             // L_Time
  kDateId,             // L_Date
  kVersionId,          // Label_Version
  kRestartTimeId,      // Label_Restart_Time
  kServiceTabId,       // the "Service" page of P_Client
  kCommandTabId,       // the "Command" page of P_Bottom
  kStatusBarId,        // SB_A
  kFirstSwitchId = 120,  // CB_LS .. CB_Auto_Start, in window::kSwitches order
  kFirstMemoId = 140,    // MS, MS2, Mem_Command, Mem_Connect, Mem_Disconnect: 140 + Memo
  kFirstMenuId = 160,    // the popup menu's items: 160 + window::MenuItem
  // The configuration editor.
  kFirstFieldId = 200,  // in window::kConfigFields order
  kSaveId = 240,        // BB_Save
  kTestId,              // BB_Test_Connection
};

inline constexpr int kTimerId = 1;  // Timer1

}  // namespace veltra::win32
