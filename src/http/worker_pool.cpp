#include "http/worker_pool.h"

#include <system_error>

namespace veltra {

void WorkerPool::Submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_workers_ < jobs_.size() && workers_.size() < max_threads_) {
    try {
      workers_.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for a worker that is busy, or for the
      // thread the next job starts.
    }
  }
  work_ready_.notify_one();
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_workers_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void WorkerPool::Join() {
  std::vector<std::thread> stopped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopped.swap(workers_);
  }
  work_ready_.notify_all();
  for (auto& w : stopped) w.join();
}

void WorkerPool::Reset() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
  stopping_ = false;
  idle_workers_ = 0;
}

}  // namespace veltra
