// A listener's connections by what they are doing, so that the ones silent too long, or the
// one silent longest when there are too many, can be dropped. Each connection's stream
// (connection_stream.h) reports every transfer: silence is measured from the last byte that
// moved, not from the start of a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>

namespace veltra {

class ConnectionStream;  // connection_stream.h

// Each list has the one silent longest first. Used on the listener's event loop only.
class ConnectionTable {
 public:
  enum class Phase { kReading, kHandling, kAnswering, kClosed };
  struct Entry {
    ConnectionStream* stream;
    std::chrono::steady_clock::time_point last;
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
  // handler is running; gives how many it closed.
  std::size_t DropSilent(std::chrono::steady_clock::duration limit);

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
