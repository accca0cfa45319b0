// A listener's connections by what they are doing, so that the ones silent too long, or the
// one silent longest when there are too many, can be dropped. Each connection's stream
// reports every transfer through its rate policy: silence is measured from the last byte
// that moved, not from the start of a request.
#pragma once

#include <cstddef>
#include <limits>
#include <list>

#include "http/listener_io.h"

namespace veltra {

class ConnectionWatch;

class ActivityPolicy {
 public:
  ConnectionWatch* watch = nullptr;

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
  void transfer_write_bytes(std::size_t n) noexcept { transfer_read_bytes(n); }
  void on_timer() noexcept {}
};

using ConnectionStream = beast::basic_stream<tcp, net::any_io_executor, ActivityPolicy>;

// Each list has the one silent longest first. Used on the listener's event loop only.
class ConnectionTable {
 public:
  enum class Phase { kReading, kHandling, kAnswering, kClosed };
  struct Entry {
    ConnectionStream* stream;
    SteadyClock::time_point last;
    Phase phase;
  };
  using Iterator = std::list<Entry>::iterator;

  Iterator Add(ConnectionStream& stream);
  void Remove(Iterator it) { ListOf(it->phase).erase(it); }
  void Touch(Iterator it);
  void Move(Iterator it, Phase to);
  // Connections still sending their request (or being refused).
  std::size_t Reading() const { return reading_.size(); }
  // Closes the connection still sending that has been silent longest; false if none is.
  bool DropOldestReading();
  // Closes every connection that has sent or taken nothing for `limit`, except those whose
  // handler is running.
  void DropSilent(SteadyClock::duration limit);

 private:
  void Drop(Iterator it);
  std::list<Entry>& ListOf(Phase phase);

  std::list<Entry> reading_, answering_;
  std::list<Entry> parked_;  // in a handler, or closed and about to end
};

// A connection's place in the table for as long as it lives.
class ConnectionWatch {
 public:
  ConnectionWatch(ConnectionTable& table, ConnectionStream& stream);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  void Touch() { table_.Touch(it_); }
  void Enter(ConnectionTable::Phase phase);

 private:
  ConnectionTable& table_;
  ConnectionTable::Iterator it_;
};

}  // namespace veltra
