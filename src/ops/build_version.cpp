#include "ops/build_version.h"

#include "veltra_build_version.h"  // written into the build folder by cmake/build_version.cmake

namespace veltra::ops {

std::string BuildVersion() { return VELTRA_BUILD_VERSION; }

}  // namespace veltra::ops
