/*
 * A writer thread moves texts from a deque into the wrapped sink, so Write never waits on that
 * sink. Write queues a text under the mutex or, past the byte limit, only counts its lines as
 * dropped. Work takes the whole queue at once, writes it without the lock, and then reports the
 * drop count. Flush waits until the queue is empty and the writer idle. The destructor sets
 * closing_ and joins once everything queued has been written.
 */
#include "daemon/queued_output.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace veltra {

QueuedOutput::QueuedOutput(OutputSink& out, std::size_t limit_bytes)
    : out_(out), limit_bytes_(limit_bytes), writer_([this] { Work(); }) {}

QueuedOutput::~QueuedOutput() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void QueuedOutput::Write(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_bytes_ + text.size() > limit_bytes_) {
      // A text with no newline still counts as one line; "a\nb\n" counts as 2.
      dropped_ += std::max<std::size_t>(1, std::count(text.begin(), text.end(), '\n'));
      return;
    }
    waiting_bytes_ += text.size();
    waiting_.emplace_back(text);
  }
  wake_.notify_one();
}

void QueuedOutput::Flush() {
  std::unique_lock lock(mutex_);
  // This also waits on writing_, because the queue empties as soon as the writer takes it, before
  // those texts have reached the sink.
  written_.wait(lock, [this] { return waiting_.empty() && !writing_; });
}

void QueuedOutput::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // closing, and all written
    std::vector<std::string> texts(std::make_move_iterator(waiting_.begin()),
                                   std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    waiting_bytes_ = 0;
    // The count is taken together with the batch, so the drop notice follows the lines that did
    // get through.
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    writing_ = true;
    // Unlocked while writing, so callers of Write never block on a slow sink.
    lock.unlock();
    for (const std::string& text : texts) out_.Write(text);
    if (dropped > 0) {
      out_.Write("Output\t" + std::to_string(dropped) +
                 " line(s) dropped: the output took nothing for a while\n");
    }
    lock.lock();
    writing_ = false;
    if (waiting_.empty()) written_.notify_all();
  }
}

}  // namespace veltra
