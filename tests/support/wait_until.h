// Waiting for a state another thread, process or server brings about, instead of sleeping
// and hoping it came: asked again and again until it holds or a generous limit passes, so a
// slow machine (a sanitized build, wine, a loaded CI runner) only makes the test slower.
#pragma once

#include <chrono>
#include <thread>

namespace veltra::testing {

// True as soon as `done()` is; false when it still is not after `limit`.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace veltra::testing
