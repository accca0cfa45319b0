// One HTTP request and its response, as the listeners hand them to the handlers: what the
// handlers include of the HTTP engine (whoever runs a listener includes listener.h as well,
// monitoring listener_counters.h).
// A handler is a plain function of (request) -> response; an exception that escapes it
// becomes the 500 answer, keeping the content type and headers it had set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra {

struct HttpRequest {
  std::string method;        // as received ("POST", "GET", ...)
  std::string target;        // the raw request target
  std::string path;          // raw path: before the first '?', escapes unresolved
  std::string query;         // raw text after the first '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;          // raw bytes
  // Set when the body was kept in this file instead (large multipart bodies); `body` is
  // then empty. The file exists while the request is served.
  std::filesystem::path body_file;
  std::string peer_address;  // the client's IP address
  std::uint16_t local_port = 0;

  // First header of that name, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
  std::string ContentType() const { return Header("Content-Type"); }
};

// A body produced piece by piece (files), so memory does not grow with its size.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills up to n bytes; returns how many (0 at the end). Throws on a read error.
  virtual std::size_t Read(char* buffer, std::size_t n) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // media type; empty: "text/html" is used
  std::string charset;       // empty: "utf-8" is used, unless `bare_media_type`
  bool bare_media_type = false;  // the content type goes out alone, naming no charset
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, in order
  std::string body;
  std::shared_ptr<BodySource> stream;  // when set, sent instead of `body`

  bool HasContent() const { return !body.empty() || (stream && stream->Size() > 0); }
  void AddHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  // Nothing to send: the listener's default page goes out, which is HTML whatever content
  // type had been set for the answer; the extra headers stay.
  void LeaveForDefaultAnswer() {
    content_type.clear();
    charset.clear();
    body.clear();
    stream.reset();
  }
};

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Turns `res` into the answer to an error that escaped its handler: status 500 with `message`
// as the body, always in UTF-8 (the message is UTF-8 whatever character set the handler had
// named for its own answer); the content type and headers the handler had set stay.
void AnswerError(HttpResponse& res, std::string message);

// What a listener does with a whole request: HEAD, GET and POST (or every method, with
// `every_method`) reach `handler`; an exception that escapes it becomes the 500 answer; any
// other request keeps `res` untouched for the default answer.
void Dispatch(const Handler& handler, bool every_method, const HttpRequest& req,
              HttpResponse& res);

// The body of the default answer, in text/html; charset=utf-8 (no body for HEAD), for any
// status: "<HTML><BODY><B>200 OK</B></BODY></HTML>", "<HTML><BODY><B>404 Not Found</B></BODY></HTML>".
std::string DefaultAnswerBody(int status);

}  // namespace veltra
