/*
 * Turns an HttpResponse into what goes on the wire. PrepareForWriting fills in the default page
 * and settles the Content-Type value, which AnswerBytes uses to build the whole message in memory,
 * giving up past a bound. AnswerTap keeps a bounded copy of the bytes as WriteResponse sends them.
 */
#include "http/response_writer.h"

#include <sstream>

namespace veltra {

std::string PrepareForWriting(HttpResponse& res) {
  if (!res.HasContent()) {
    // The default page is HTML whatever type the handler had chosen for its own answer.
    res.body = DefaultAnswerBody(res.status);
    // The stream is dropped because the writer sends a stream in place of the body.
    res.stream.reset();
    res.content_type = "text/html";
    res.charset = "utf-8";
    res.bare_media_type = false;
  }
  // Text answers default to UTF-8; a streamed file carries only its media type unless the
  // handler named a charset.
  std::string content_type = res.content_type.empty() ? std::string("text/html") : res.content_type;
  if (!res.charset.empty()) {
    content_type += "; charset=" + res.charset;
  } else if (!res.stream && !res.bare_media_type) {
    content_type += "; charset=utf-8";
  }
  return content_type;
}

std::optional<std::string> AnswerBytes(HttpResponse res, bool head, std::size_t max_bytes) {
  const std::string content_type = PrepareForWriting(res);
  http::response<http::string_body> message;
  FillHeader(message, res, content_type);
  if (res.stream) {
    const std::uint64_t size = res.stream->Size();
    if (size > max_bytes) return std::nullopt;
    message.content_length(size);
    if (!head) {
      std::string& body = message.body();
      body.resize(static_cast<std::size_t>(size));
      std::size_t got = 0;
      try {
        while (got < body.size()) {
          const std::size_t n = res.stream->Read(body.data() + got, body.size() - got);
          // A file that ends before its stated size counts as a failure, as a thrown read does.
          if (n == 0) return std::nullopt;
          got += n;
        }
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  } else {
    if (res.body.size() > max_bytes) return std::nullopt;
    message.content_length(res.body.size());
    if (!head) message.body() = std::move(res.body);
  }
  // HEAD sends the full Content-Length but no body.
  if (head) return HeaderBytes(message);
  std::ostringstream out;
  out << message;
  return std::move(out).str();
}

void AnswerTap::Take(std::string_view piece) {
  if (cut_) return;
  // bytes_ never holds more than max_bytes_, so this subtraction cannot wrap, where a sum could
  // overflow; once cut, later pieces are ignored.
  if (piece.size() > max_bytes_ - bytes_.size()) {
    cut_ = true;
    std::string().swap(bytes_);
    return;
  }
  bytes_.append(piece);
}

std::optional<std::string> AnswerTap::Bytes() && {
  if (cut_ || !ended_) return std::nullopt;
  return std::move(bytes_);
}

}  // namespace veltra
