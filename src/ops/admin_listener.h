// The monitoring listener: an HttpListener of plain HTTP on one address and port, one request
// per connection, each answered by a handler over the monitoring pages (ops/admin_pages.h),
// with "Cache-Control: no-store" on every page. It serves from its construction to its
// destruction, whatever the service's own listeners do, with limits of its own: two workers,
// a small header read within a few seconds, and at most a few dozen connections still
// sending, beyond which the one silent longest is dropped, so slow clients cannot keep a
// health check out.
// A port it cannot bind is tried again every second, quietly at first (a previous instance of
// the program may still be letting it go), and reported once when that has lasted a while.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "http/http.h"
#include "http/listener.h"

namespace veltra::ops {

class AdminListener {
 public:
  using Report = std::function<void(const std::string& message)>;

  // The limits it holds its clients to.
  static ListenerLimits Limits();

  // `address` is an IPv4 or IPv6 address; `port` 0 takes any free one (tests). Throws when
  // the address is not one. Every method reaches `handler`.
  AdminListener(const std::string& address, std::uint16_t port, Handler handler, Report report);
  ~AdminListener();
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  std::uint16_t LocalPort() const;  // 0 until bound

 private:
  void BindLater(std::string first_failure);

  const std::string address_;
  const std::uint16_t port_;
  const Report report_;
  HttpListener listener_;
  std::mutex mutex_;  // guards closing_
  std::condition_variable closing_changed_;
  bool closing_ = false;
  std::thread binder_;  // while the port is not bound yet
};

}  // namespace veltra::ops
