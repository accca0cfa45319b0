// Find Target's file explorer on Windows.
#pragma once

#include <string>

namespace veltra {

// Opens the file explorer on `folder` and returns once the shell has handed it on (the
// process may end right after). Throws with the reason when the explorer cannot be opened.
void OpenFileExplorer(const std::string& folder);

}  // namespace veltra
