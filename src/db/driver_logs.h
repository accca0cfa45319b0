// psqlODBC writes a communication log (psqlodbc_<program>_<user><pid>.log) and a debug log
// (mylog_...) into /tmp when its registration in odbcinst.ini says CommLog=1 or Debug=1, as
// Debian's does. The connection string's CommLog=0 holds only while a connection is open: the
// driver goes back to its registration's setting when the last one closes and logs that close,
// so every process that ever connected leaves a file behind. The cure is a registration with
// both logs off, read by the driver manager and the driver from the start: the process gets a
// copy of the machine's registrations with those two keys at 0 (platform/platform.h,
// UseOdbcRegistrations), the rest unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltra::db {

// `odbcinst_ini` (the text of odbcinst.ini) with CommLog and Debug set to 0 in every section
// that registers psqlODBC (its Driver or Setup names psqlodbc); nullopt when no such key is
// on, so that nothing needs to change.
std::optional<std::string> WithDriverLogsOff(std::string_view odbcinst_ini);

}  // namespace veltra::db
