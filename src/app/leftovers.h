// Temporary files an earlier run left behind when it ended without cleaning up (a crash, a
// power cut, a killed process): parts of stored files beside their destination in the
// MyFiles_Path folder tree, replacements of the configuration file, the window's geometry,
// the connection log and the certificate files, and request bodies kept in the temporary
// folder. Only names the service itself makes, in places that are its own, and only files
// last written before this process started, are removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

#include "serving/settings.h"

namespace veltra {

// Removes them and returns how many went; ends early once `stop` is requested. `spool_folder`
// is where the listeners keep request bodies (empty: the system's temporary folder).
std::size_t RemoveLeftoversOfEarlierRuns(const TServiceSettings& settings,
                                         const std::filesystem::path& spool_folder,
                                         std::filesystem::file_time_type before,
                                         const std::stop_token& stop = {});

// The memo line that reports `count` removed files.
std::string LeftoversRemovedLine(std::size_t count);

}  // namespace veltra
