// Makes every whole-file write (platform/durable_file.h) fail, as an I/O error would, once
// `after` bytes of it have been written, for as long as the object lives.
#pragma once

#include <cstdint>

#include "platform/durable_file.h"

namespace veltra::testing {

class WriteFault {
 public:
  explicit WriteFault(std::uint64_t after) { SetWriteFaultForTesting(after); }
  ~WriteFault() { SetWriteFaultForTesting(std::nullopt); }
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

}  // namespace veltra::testing
