// TServiceSettings: the one process-wide settings record, filled once at start-up from
// config/web_service_config.ini and read-only afterwards (the e-prescription state lives in
// the e-prescription client, under its own lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace veltra {

// The service's listeners, IdHTTPServer1 to IdHTTPServer7; listener n is at [n - 1] of every
// array of them.
inline constexpr int kListenerCount = 7;

// [shadow]: the service stands in front of the old service it replaces, and compares.
struct ShadowSettings {
  std::string Old_Host = "127.0.0.1";
  // Where the old service's listener n now listens, at [n - 1]; 0: answered here as always.
  std::array<std::uint16_t, kListenerCount> Old_Ports{};
  bool Answers_From_New = false;       // Answers_From: "old" (false) or "new"
  std::string Old_CA_File;             // checks the old service's certificate on port 443
  bool Old_Trust_Certificate = false;  // or accepts it as it is
  std::string Read_Only_File = "config\\shadow_read_only.txt";
  std::uint32_t Sample_Percent = 100;  // the share of listed requests compared
  std::vector<std::string> Ignore_Headers;  // besides Date
  std::string Report_Folder = "shadow";
  std::uint32_t Samples_Per_Request = 5;  // differences written with both bodies
  std::uint32_t Keep_Days = 14;           // report files older than this are removed
  std::uint32_t Queue_Length = 64;        // comparisons waiting; beyond it they are skipped
  // How long the old service may take to begin an answer; 0: as long as it takes.
  std::uint32_t Old_Answer_Timeout_Seconds = 0;
};

struct TServiceSettings {
  std::string ExeFolder;  // folder of the executable, ending with the path separator
  std::string IniPath;    // ExeFolder + config/web_service_config.ini
  std::string MyFiles_Path;
  bool Auto_Start = false;
  std::string ProviderName;
  std::string DataBase_Server;
  std::string Database_Name;
  std::string DataBase_Username;
  std::string DataBase_Password;  // revealed
  std::int16_t Coding_Mode = 0;
  std::array<std::string, 12> Port{};  // Port_01 .. Port_12 as read (index 0 is Port_01)
  std::string EmptyProcParams{kEmptyProcParams};

  // Optional [config] keys of this implementation.
  int Ansi_Code_Page = 1256;                       // document content code page
  std::uint64_t Max_Body_Bytes = 256ull << 20;     // larger bodies get 413
  std::uint32_t Max_Header_Bytes = 64u << 10;      // larger headers get 431
  std::uint32_t Read_Timeout_Seconds = 30;         // clients silent this long are dropped
  std::uint32_t Header_Timeout_Seconds = 60;       // request line and headers within this
  std::uint32_t Max_Connections = 256;             // handlers at once per listener
  std::uint32_t Max_Incoming_Connections = 1024;   // per listener, still sending their request
  std::uint64_t Max_Inflight_Bytes = 1ull << 30;   // request bodies in memory, all listeners
  std::string Tamin_CA_File;                       // extra CA bundle for the e-prescription service
  std::uint32_t Pool_Size = 16;                    // pooled database sessions; 0: one per call
  std::uint32_t Pool_Idle_Seconds = 60;            // an idle pooled session is closed after this
  std::uint32_t Proc_Cache_Seconds = 60;           // procedure parameter lists kept; 0: not kept
  std::uint32_t DataBase_Query_Timeout_Seconds = 0;  // a statement's time limit; 0: none
  std::uint32_t DataBase_Reconnect_Seconds = 10;   // calls wait this long for a server away
  std::string DataBase_Encrypt;                    // "", "yes", "no", "strict" (SQL Server)
  bool DataBase_Trust_Server_Certificate = false;  // accept an unverifiable server certificate
  std::string DataBase_Host_Name_In_Certificate;   // the certificate's name (ODBC Driver 18)
  std::string DataBase_CA_File;                    // the CA that signed the server's certificate
  std::uint16_t Admin_Port = 0;                    // the monitoring listener; 0: none
  std::string Admin_Address = "127.0.0.1";         // the address it listens on
  std::string Bind_Address;                        // the listeners' address; empty: every IPv4 one
  std::uint32_t Stop_Timeout_Seconds = 30;         // a stop lets answers under way finish this long
  std::uint32_t Drain_Seconds = 0;                 // headless: /health says "stopping" this long first
  std::optional<ShadowSettings> Shadow;            // when the file has a [shadow] section
};

}  // namespace veltra
