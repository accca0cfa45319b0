// Output lines handed to a writer thread of their own, so that whoever writes a line (a
// listener's event loop telling of a connection, a handler's memo line) never waits for the
// output: a journal pipe nobody drains, a slow disk. What waits is held up to a limit; beyond
// it lines are dropped, counted, and the count is written once the output takes lines again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/output_file.h"

namespace veltra {

inline constexpr std::size_t kQueuedOutputBytes = 4u << 20;

class QueuedOutput : public OutputSink {
 public:
  // `out` outlives this object.
  explicit QueuedOutput(OutputSink& out, std::size_t limit_bytes = kQueuedOutputBytes);
  ~QueuedOutput() override;  // writes what waits, then ends its thread
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;

  // Returns at once; the lines are written in the order given.
  void Write(std::string_view text) override;
  // Waits until everything given so far has been written.
  void Flush();

 private:
  void Work();

  OutputSink& out_;
  const std::size_t limit_bytes_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;     // something to write, or the end
  std::condition_variable written_;  // the queue went empty
  std::deque<std::string> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::uint64_t dropped_ = 0;  // lines dropped since the output last took one
  bool writing_ = false;       // the writer holds texts taken from the queue
  bool closing_ = false;
  std::thread writer_;  // last: started once the rest is set
};

}  // namespace veltra
