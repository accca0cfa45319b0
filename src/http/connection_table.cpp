/*
 * Tracks a listener's connections in three lists by phase, each kept with the entry silent longest
 * at the front, plus a list of the entries still owing their header, ordered by accept time. Each
 * transfer on a stream calls Touch through its rate policy, moving the entry to the back of its
 * list, so a scan from the front stops at the first fresh entry. A drop closes the stream and
 * parks the entry as closed; the entry leaves the table only when its ConnectionWatch is
 * destroyed. Process-wide transfer counts are kept here as well.
 */
#include "http/connection_table.h"

#include <vector>

#include "http/connection_stream.h"

namespace veltra {

StreamTransfers& ConnectionStreamTransfers() {
  static StreamTransfers transfers;
  return transfers;
}

void ActivityPolicy::transfer_read_bytes(std::size_t n) noexcept {
  // Zero-byte transfers are ignored; watch is null once the ConnectionWatch has gone.
  if (n == 0) return;
  if (counters) Count(counters->bytes_in, n);
  auto& counts = ConnectionStreamTransfers();
  counts.reads.fetch_add(1, std::memory_order_relaxed);
  counts.read_bytes.fetch_add(n, std::memory_order_relaxed);
  if (watch) watch->Touch();
}

void ActivityPolicy::transfer_write_bytes(std::size_t n) noexcept {
  if (n == 0) return;
  if (counters) Count(counters->bytes_out, n);
  auto& counts = ConnectionStreamTransfers();
  counts.writes.fetch_add(1, std::memory_order_relaxed);
  counts.write_bytes.fetch_add(n, std::memory_order_relaxed);
  if (watch) watch->Touch();
}

ConnectionTable::Iterator ConnectionTable::Add(ConnectionStream& stream) {
  const auto now = SteadyClock::now();
  auto it = reading_.insert(reading_.end(),
                            Entry{&stream, now, Phase::kReading, now, arrivals_.end()});
  // The entry keeps its place in arrivals_ so that HeaderArrived can remove it in constant time.
  it->awaiting_header = arrivals_.insert(arrivals_.end(), it);
  return it;
}

void ConnectionTable::Remove(Iterator it) {
  // Clears the header slot first, so arrivals_ never holds an iterator to an erased entry.
  HeaderArrived(it);
  ListOf(it->phase).erase(it);
}

void ConnectionTable::Touch(Iterator it) {
  // Handling and closed entries are not timed, so transfers do not move them.
  if (it->phase != Phase::kReading && it->phase != Phase::kAnswering) return;
  it->last = SteadyClock::now();
  auto& list = ListOf(it->phase);
  // Splicing inside one list moves the entry to the back without invalidating any iterator to it.
  list.splice(list.end(), list, it);
}

void ConnectionTable::Move(Iterator it, Phase to) {
  auto& from = ListOf(it->phase);
  it->phase = to;
  it->last = SteadyClock::now();
  auto& into = ListOf(to);
  into.splice(into.end(), from, it);
}

void ConnectionTable::HeaderArrived(Iterator it) {
  if (it->awaiting_header == arrivals_.end()) return;
  arrivals_.erase(it->awaiting_header);
  it->awaiting_header = arrivals_.end();
}

bool ConnectionTable::DropOldestReading() {
  if (reading_.empty()) return false;
  Drop(reading_.begin(), DropReason::kCrowded);
  return true;
}

void ConnectionTable::DropReading() {
  while (!reading_.empty()) Drop(reading_.begin(), DropReason::kStopping);
}

void ConnectionTable::DropAll() {
  DropReading();
  while (!answering_.empty()) Drop(answering_.begin(), DropReason::kStopping);
  // Drop splices each entry to the end of parked_, so dropping while walking that list would meet
  // the moved entries again.
  std::vector<Iterator> open;  // parked: in a handler, or closed already
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->phase != Phase::kClosed) open.push_back(it);
  }
  for (Iterator it : open) Drop(it, DropReason::kStopping);
}

void ConnectionTable::DropSilent(SteadyClock::duration limit) {
  const auto now = SteadyClock::now();
  for (auto* list : {&reading_, &answering_}) {
    // The front has been silent longest: with a 30 s limit, fronts at 40 s and 35 s are dropped
    // and one at 10 s ends the scan. Each drop parks the front, so the loop advances.
    while (!list->empty() && now - list->front().last >= limit) {
      Drop(list->begin(), DropReason::kSilence);
    }
  }
}

void ConnectionTable::DropPastHeaderDeadline(SteadyClock::duration limit) {
  const auto now = SteadyClock::now();
  while (!arrivals_.empty() && now - arrivals_.front()->accepted >= limit) {
    // Drop removes the front from arrivals_ through HeaderArrived, so the loop advances.
    Drop(arrivals_.front(), DropReason::kHeaderDeadline);
  }
}

void ConnectionTable::Drop(Iterator it, DropReason reason) {
  // The count is indexed by the reason's enum value.
  Count((*dropped_)[static_cast<std::size_t>(reason)]);
  it->stream->close();  // the connection's own coroutine sees its operations fail and ends
  HeaderArrived(it);    // a closed connection has no deadline left
  Move(it, Phase::kClosed);
}

std::list<ConnectionTable::Entry>& ConnectionTable::ListOf(Phase phase) {
  switch (phase) {
    case Phase::kReading: return reading_;
    case Phase::kAnswering: return answering_;
    default: return parked_;
  }
}

ConnectionWatch::ConnectionWatch(ConnectionTable& table, ConnectionStream& stream)
    : table_(table), it_(table.Add(stream)) {
  // Registers itself so the stream's transfers reach Touch.
  stream.rate_policy().watch = this;
}

ConnectionWatch::~ConnectionWatch() {
  // Cleared before the entry is removed, so a later transfer on the stream cannot touch a removed
  // entry.
  it_->stream->rate_policy().watch = nullptr;
  table_.Remove(it_);
}

void ConnectionWatch::Enter(ConnectionTable::Phase phase) {
  // Ignored once closed, so connection code never moves a dropped entry back into a timed list.
  if (it_->phase != ConnectionTable::Phase::kClosed) table_.Move(it_, phase);
}

}  // namespace veltra
