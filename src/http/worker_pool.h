// The threads a listener's handlers run on: one more is started while every thread is busy,
// up to a limit, and they are kept until the listener stops. A coroutine on the listener's
// event loop hands work over with RunOnWorker and goes on there when it has run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veltra {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

  void Submit(std::function<void()> job);
  // Lets the jobs under way run to their end and joins every thread; jobs not started stay
  // queued (a job submitted meanwhile may start a thread that ends at once).
  void Join();
  // After Join, once nothing can submit any more: drops the jobs left, ready to start again.
  void Reset();

 private:
  void Work();

  const std::size_t max_threads_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> jobs_;  // waiting for a worker
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  bool stopping_ = false;
};

// Runs `fn` on a worker thread; the coroutine goes on on its own executor when it has run.
template <typename Fn>
boost::asio::awaitable<void> RunOnWorker(WorkerPool& pool, Fn& fn) {
  namespace net = boost::asio;
  auto loop = co_await net::this_coro::executor;
  co_await net::async_initiate<decltype(net::use_awaitable), void()>(
      [&pool, &fn, loop](auto resume) {
        auto shared = std::make_shared<decltype(resume)>(std::move(resume));
        pool.Submit([&fn, loop, shared] {
          fn();
          net::post(loop, [shared] { (*shared)(); });
        });
      },
      net::use_awaitable);
}

}  // namespace veltra
