// The monitoring listener: plain HTTP on one address and port, one request per connection,
// each answered by a function of (method, target) (ops/admin_pages.h). It serves from its
// construction to its destruction, whatever the service's own listeners do, on two threads
// of its own, at most a few dozen connections at once, each given a few seconds.
// A port it cannot bind is tried again every second, quietly at first (a previous instance of
// the program may still be letting it go), and reported once when that has lasted a while.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ops/admin_pages.h"

namespace veltra::ops {

class AdminListener {
 public:
  using Answerer = std::function<AdminAnswer(const std::string& method, const std::string& target)>;
  using Report = std::function<void(const std::string& message)>;

  // `address` is an IPv4 or IPv6 address; `port` 0 takes any free one (tests). Throws when
  // the address is not one.
  AdminListener(const std::string& address, std::uint16_t port, Answerer answer, Report report);
  ~AdminListener();
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  std::uint16_t LocalPort() const;  // 0 until bound

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra::ops
