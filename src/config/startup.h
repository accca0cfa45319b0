// The start-up sequence: the configuration file into TServiceSettings, the e-prescription
// start-up hook, the listener bindings, the status bar. Also the password shift of the
// configuration file and the paths of the service's own files.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8_path.h"
#include "config/ini_file.h"
#include "serving/clock.h"
#include "serving/console.h"
#include "serving/settings.h"

namespace veltra {

inline constexpr std::string_view kConfigSection = "config";

// Hides the password from casual reading (no protection): code unit i (from 1) moves by +2
// when i is odd and +1 when even (hide), or back (reveal), modulo 65536; the text ends at the
// first NUL. "abc" hides as "cce".
enum class ShiftDirection { kHide, kReveal };
std::string PasswordShift(std::string_view text, ShiftDirection direction);

// The e-prescription client's start-up step (its settings from the database). It never
// throws; a failure leaves the client inactive.
class StartupHook {
 public:
  virtual ~StartupHook() = default;
  virtual void OnStartup() = 0;
};

// A path the settings hold, as the service uses it: a relative one is taken from the
// executable's folder, never from the working directory. Empty stays empty.
std::string ResolvedPath(const std::string& exe_folder, const std::string& path);

// Temp\mf\mf_Location_Size.txt under the executable's folder: the window's geometry file
// (window/geometry_file.h reads and writes it).
std::string GeometryPath(const std::string& exe_folder);
// config\web_service_config.ini under the executable's folder, in the system's form.
std::string ConfigFilePath(const std::string& exe_folder);

// "Veltra Web Service  <provider> : <server>   DB : <name>   Port : <p1> .. <p7>   Code : <mode>"
std::string StatusBarText(const TServiceSettings& settings);

// A port text as an integer: conversion error when it is not one, "Range check error" above
// 65535. 0 or less means "not used".
int PortNumber(std::string_view text);
// The listeners' ports from Port_01 .. Port_07, listener n's at [n-1]: the port when it is
// positive, else 0 (no binding). Throws ConversionError at the first text PortNumber refuses.
std::array<int, kListenerCount> ListenerPorts(const TServiceSettings& settings);

// Reads section [config] into `settings` in the file's order, converting as it goes. Throws
// ConversionError with the operator's message at the first value that does not convert.
void ReadServiceSettings(const IniFile& ini, TServiceSettings& settings);

// The message for a configuration file this user may not read (the package closes it to all
// but administrators, the service and the operators' group `group`; empty when none was named
// at install).
std::string UnreadableFileMessage(const std::string& path, const std::string& group);

enum class StartupOutcome {
  kEndProcess,       // no configuration file: the message was shown, the process must end
  kConversionError,  // a value did not convert: the message was shown, the rest was skipped
  kComplete,
};

struct StartupResult {
  StartupOutcome outcome = StartupOutcome::kComplete;
  std::array<int, kListenerCount> bound_ports{};  // listener n's binding at [n-1]; 0 when it has none
  std::string date_text;             // L_Date
  std::string status_text;           // SB_A
  bool auto_start = false;           // CB_Auto_Start; the caller performs Start when set
};

// Start-up, from reading the configuration file to the status bar's text, except performing
// Start (the caller does it when auto_start is set, as the window and the daemon differ
// there); the window reads its geometry file itself. `hook` may be null.
StartupResult RunStartup(const std::string& exe_folder, TServiceSettings& settings,
                         Console& console, const Clock& clock, StartupHook* hook);

}  // namespace veltra
