// A listener's connections by what they are doing, so that the ones silent too long, the
// ones whose header is overdue, or the one silent longest when there are too many, can be
// dropped. Each connection's stream (connection_stream.h) reports every transfer: silence is
// measured from the last byte that moved, not from the start of a request; the header's
// deadline is counted from the accept, however steadily its bytes trickle in.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>

#include "http/listener_counters.h"

namespace veltra {

class ConnectionStream;  // connection_stream.h

// Each phase's list has the one silent longest first. Used on the listener's event loop only.
class ConnectionTable {
 public:
  enum class Phase { kReading, kHandling, kAnswering, kClosed };
  struct Entry;
  using Iterator = std::list<Entry>::iterator;
  struct Entry {
    ConnectionStream* stream;
    std::chrono::steady_clock::time_point last;
    Phase phase;
    std::chrono::steady_clock::time_point accepted;
    // Its place among the connections still owing their header; arrivals_.end() once the
    // header has come.
    std::list<Iterator>::iterator awaiting_header;
  };

  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Drops are counted in `counts` (a listener's counters), so that monitoring sees them.
  explicit ConnectionTable(DropCounts& counts) : dropped_(&counts) {}
  void CountDropsIn(DropCounts& counts) { dropped_ = &counts; }

  Iterator Add(ConnectionStream& stream);
  void Remove(Iterator it);
  void Touch(Iterator it);
  void Move(Iterator it, Phase to);
  // The request line and headers have come: from now on only silence is timed.
  void HeaderArrived(Iterator it);
  // Connections still sending their request (or being refused).
  std::size_t Reading() const { return reading_.size(); }
  // Closes the connection still sending that has been silent longest; false if none is.
  bool DropOldestReading();
  // Closes every connection still sending its request (the listener stops).
  void DropReading();
  // Closes every connection left (the stop's time is up).
  void DropAll();
  // Closes every connection that has sent or taken nothing for `limit`, except those whose
  // handler is running.
  void DropSilent(std::chrono::steady_clock::duration limit);
  // Closes every connection whose header has not come whole within `limit` of its accept.
  void DropPastHeaderDeadline(std::chrono::steady_clock::duration limit);

 private:
  void Drop(Iterator it, DropReason reason);
  std::list<Entry>& ListOf(Phase phase);

  std::list<Entry> reading_, answering_;
  std::list<Entry> parked_;  // in a handler, or closed and about to end
  // Connections still owing their header, in the order they were accepted (the order their
  // deadlines pass in).
  std::list<Iterator> arrivals_;
  DropCounts* dropped_;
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
  void HeaderArrived() { table_.HeaderArrived(it_); }
  // The table has closed the connection (a drop): whatever was read, no answer can follow.
  bool Closed() const { return it_->phase == ConnectionTable::Phase::kClosed; }

 private:
  ConnectionTable& table_;
  ConnectionTable::Iterator it_;
};

}  // namespace veltra
