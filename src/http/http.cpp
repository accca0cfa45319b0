#include "host/http.h"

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
  res.stream.reset();
}

}  // namespace veltra
