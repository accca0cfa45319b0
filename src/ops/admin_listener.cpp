#include "ops/admin_listener.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

namespace veltra::ops {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr auto kReportAfter = std::chrono::seconds(5);

}  // namespace

ListenerLimits AdminListener::Limits() {
  ListenerLimits limits;
  limits.max_body_bytes = 64 * 1024;  // a GET has none; more is refused
  limits.max_header_bytes = 8 * 1024;
  // To send the request and to take the answer.
  limits.read_timeout_seconds = 10;
  limits.header_timeout_seconds = 10;
  // A /health waiting for the database holds a worker.
  limits.max_connections = 2;
  limits.max_incoming_connections = 32;
  limits.max_inflight_bytes = 1 << 20;
  limits.spool_above_bytes = 0;
  return limits;
}

AdminListener::AdminListener(const std::string& address, std::uint16_t port, Handler handler,
                             Report report)
    : address_(address), port_(port), report_(std::move(report)), listener_(0, {}, Limits()) {
  listener_.SetHandler(
      [handler = std::move(handler)](const HttpRequest& req, HttpResponse& res) {
        try {
          handler(req, res);
        } catch (...) {
          res.AddHeader("Cache-Control", "no-store");
          throw;
        }
        res.AddHeader("Cache-Control", "no-store");
      },
      HttpListener::Methods::kEvery);
  // Not an address at all is the caller's mistake, not a port to wait for.
  boost::system::error_code ec;
  boost::asio::ip::make_address(address_, ec);
  if (ec) throw std::runtime_error("'" + address_ + "' is not an IP address");
  // Bound at once when the port is free, so that it serves as soon as the call returns.
  try {
    listener_.StartPlain(address_, port_);
  } catch (const std::exception& e) {
    binder_ = std::thread([this, failure = std::string(e.what())] { BindLater(failure); });
  }
}

AdminListener::~AdminListener() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  closing_changed_.notify_all();
  if (binder_.joinable()) binder_.join();
  listener_.Stop();
}

void AdminListener::BindLater(std::string failure) {
  const auto since = std::chrono::steady_clock::now();
  bool reported = false;
  for (;;) {
    if (!reported && std::chrono::steady_clock::now() - since >= kReportAfter) {
      reported = true;
      if (report_) {
        report_("The monitoring listener (Admin_Port) cannot listen on " + address_ + ":" +
                std::to_string(port_) + ": " + failure);
      }
    }
    {
      std::unique_lock lock(mutex_);
      if (closing_changed_.wait_for(lock, kRetryInterval, [this] { return closing_; })) return;
    }
    try {
      listener_.StartPlain(address_, port_);
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
}

std::uint16_t AdminListener::LocalPort() const { return listener_.LocalPort(); }

}  // namespace veltra::ops
