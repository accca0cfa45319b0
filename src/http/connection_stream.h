// A connection's TCP stream: Beast's stream with a rate policy that reports every transfer
// to the connection's place in its listener's table (connection_table.h), so that silence is
// measured from the last byte that moved, not from the start of a request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "http/listener_counters.h"
#include "http/listener_io.h"

namespace veltra {

class ConnectionWatch;

// Receives and sends completed on every connection stream of the process, and their bytes:
// how large the pieces are that go through the sockets (tests and benchmarks read them).
struct StreamTransfers {
  std::atomic<std::uint64_t> reads{0}, read_bytes{0}, writes{0}, write_bytes{0};
};
StreamTransfers& ConnectionStreamTransfers();

class ActivityPolicy {
 public:
  ConnectionWatch* watch = nullptr;
  ListenerCounters* counters = nullptr;  // bytes in and out

 private:
  // Windows completes a send only once all of its bytes are gone, so a large answer is
  // sent in pieces for its progress to be seen.
  static constexpr std::size_t kWritePieceBytes = 256u << 10;

  friend class beast::rate_policy_access;
  std::size_t available_read_bytes() const noexcept {
    return (std::numeric_limits<std::size_t>::max)();
  }
  std::size_t available_write_bytes() const noexcept { return kWritePieceBytes; }
  void transfer_read_bytes(std::size_t n) noexcept;
  void transfer_write_bytes(std::size_t n) noexcept;
  void on_timer() noexcept {}
};

class ConnectionStream : public beast::basic_stream<tcp, net::any_io_executor, ActivityPolicy> {
 public:
  using basic_stream::basic_stream;
};

}  // namespace veltra
