#include "http/connection_table.h"

#include "http/connection_stream.h"

namespace veltra {

void ActivityPolicy::transfer_read_bytes(std::size_t n) noexcept {
  if (counters) Count(counters->bytes_in, n);
  if (n > 0 && watch) watch->Touch();
}

void ActivityPolicy::transfer_write_bytes(std::size_t n) noexcept {
  if (counters) Count(counters->bytes_out, n);
  if (n > 0 && watch) watch->Touch();
}

ConnectionTable::Iterator ConnectionTable::Add(ConnectionStream& stream) {
  return reading_.insert(reading_.end(), Entry{&stream, SteadyClock::now(), Phase::kReading});
}

void ConnectionTable::Touch(Iterator it) {
  if (it->phase != Phase::kReading && it->phase != Phase::kAnswering) return;
  it->last = SteadyClock::now();
  auto& list = ListOf(it->phase);
  list.splice(list.end(), list, it);
}

void ConnectionTable::Move(Iterator it, Phase to) {
  auto& from = ListOf(it->phase);
  it->phase = to;
  it->last = SteadyClock::now();
  auto& into = ListOf(to);
  into.splice(into.end(), from, it);
}

bool ConnectionTable::DropOldestReading() {
  if (reading_.empty()) return false;
  Drop(reading_.begin());
  return true;
}

std::size_t ConnectionTable::DropSilent(SteadyClock::duration limit) {
  const auto now = SteadyClock::now();
  std::size_t dropped = 0;
  for (auto* list : {&reading_, &answering_}) {
    for (; !list->empty() && now - list->front().last >= limit; ++dropped) Drop(list->begin());
  }
  return dropped;
}

void ConnectionTable::Drop(Iterator it) {
  it->stream->close();  // the connection's own coroutine sees its operations fail and ends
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
  stream.rate_policy().watch = this;
}

ConnectionWatch::~ConnectionWatch() {
  it_->stream->rate_policy().watch = nullptr;
  table_.Remove(it_);
}

void ConnectionWatch::Enter(ConnectionTable::Phase phase) {
  if (it_->phase != ConnectionTable::Phase::kClosed) table_.Move(it_, phase);
}

}  // namespace veltra
