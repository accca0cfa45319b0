#include "http/response_writer.h"

namespace veltra {

std::string PrepareForWriting(HttpResponse& res) {
  if (!res.HasContent()) {
    // The default page is HTML whatever type the handler had chosen for its own answer.
    res.body = DefaultAnswerBody(res.status);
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

}  // namespace veltra
