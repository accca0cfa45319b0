/*
 * Implements the request and response helpers: case-blind header lookup, the guarded call of a
 * handler that turns any escaping exception into a 500 answer, and the HTML body of the default
 * answer.
 */
#include "http/http.h"

#include <exception>

#include <boost/beast/http/status.hpp>

#include "base/text.h"

namespace veltra {

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsNoCase(n, name)) return v;
  }
  return {};
}

void AnswerError(HttpResponse& res, std::string message) {
  res.status = 500;
  res.charset = "utf-8";
  res.body = std::move(message);
  // A set stream is sent instead of `body`, so it is dropped here or the error message would never
  // reach the client.
  res.stream.reset();
}

void Dispatch(const Handler& handler, bool every_method, const HttpRequest& req,
              HttpResponse& res) {
  const bool known = every_method || req.method == "GET" || req.method == "HEAD" ||
                     req.method == "POST";
  if (!known || !handler) return;
  try {
    handler(req, res);
  } catch (const std::exception& e) {
    AnswerError(res, e.what());
  } catch (...) {
    AnswerError(res, "Unknown error");
  }
}

std::string DefaultAnswerBody(int status) {
  namespace http = boost::beast::http;
  return "<HTML><BODY><B>" + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) +
         "</B></BODY></HTML>";
}

}  // namespace veltra
