/*
 * Sends one POST with libcurl and returns the answer as UTF-8 text. Post makes a fresh easy handle
 * per call, rejects header lines carrying CR or LF, and gathers the body and the final response's
 * Content-Encoding through OnBody and OnHeader into one Exchange, where a size cap can stop the
 * transfer. After the transfer the content codings are undone in reverse order with zlib, and the
 * bytes are decoded by the charset of Content-Type, or as UTF-8 when it names none. The
 * constructor runs libcurl's global initialisation once per process.
 */
#include "eprescription/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "wire/charset.h"

namespace veltra {
namespace {

// A service that streams without end must not exhaust the process.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// call_once makes clients built on several threads at once run curl_global_init a single time.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  std::string body;
  bool too_large = false;
  std::string content_encoding;  // of the last response (an interim 100 answer resets it)
};

// Returning fewer bytes than handed in makes libcurl abort with a write error; too_large lets Post
// report the size instead. With 64 MiB minus 10 bytes stored, a 16-byte chunk trips it.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex->body.size() + n > kMaxReplyBytes) {
    ex->too_large = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

// Each status line clears the coding, so only the final response's headers count; repeated
// Content-Encoding headers join as one list, e.g. "gzip" then "br" gives "gzip,br".
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    ex->content_encoding.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (AsciiLower(Trim(line.substr(0, colon))) == "content-encoding") {
      if (!ex->content_encoding.empty()) ex->content_encoding += ",";
      ex->content_encoding += Trim(line.substr(colon + 1));
    }
  }
  return n;
}

// Adds the extra CA file to the store that libcurl already filled from the system.
CURLcode AddExtraCa(CURL*, void* ssl_ctx, void* user) {
  // libcurl passes the handshake's SSL_CTX; a file that fails to load fails the transfer with
  // CURLE_SSL_CACERT_BADFILE.
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_locations(store, file->c_str(), nullptr) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// window_bits picks the wrapper: 16+MAX_WBITS gzip, MAX_WBITS zlib, -MAX_WBITS raw deflate. The
// guard runs inflateEnd on every exit, throws included.
std::string Inflate(std::string_view data, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) throw HttpError("Cannot start decompression");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw HttpError("Corrupt compressed answer");
    out.append(chunk, sizeof chunk - z.avail_out);
    // Checked per 16 KiB chunk, so a compressed bomb stops within one chunk of the cap.
    if (out.size() > kMaxReplyBytes) throw HttpError("Answer too large after decompression");
    // Z_OK with all input used and output room left means the stream needs input that does not
    // exist.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      throw HttpError("Truncated compressed answer");
    }
  }
  return out;
}

}  // namespace

// Empty pieces are skipped, so "gzip, ,identity" yields gzip and identity; an empty body passes
// every coding unchanged, and an unknown one such as "br" throws.
std::string UndoContentCoding(std::string_view content_encoding, std::string body) {
  std::vector<std::string> codings;
  std::string_view rest = content_encoding;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string one = AsciiLower(Trim(rest.substr(0, comma)));
    if (!one.empty()) codings.push_back(one);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  // The last coding named was applied last, so it comes off first.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "identity" || body.empty()) continue;
    if (*it == "gzip" || *it == "x-gzip") {
      body = Inflate(body, 16 + MAX_WBITS);
    } else if (*it == "deflate") {
      // Servers disagree on whether "deflate" carries the zlib wrapper.
      try {
        // On failure body is still the compressed input, so the raw-deflate retry decodes the same
        // bytes.
        body = Inflate(body, MAX_WBITS);
      } catch (const HttpError&) {
        body = Inflate(body, -MAX_WBITS);
      }
    } else {
      throw HttpError("Unsupported content encoding: " + *it);
    }
  }
  return body;
}

std::string ReplyCharset(std::string_view content_type) {
  std::string charset = CharsetOf(content_type);
  return charset.empty() ? "utf-8" : charset;
}

std::string DecodeReplyText(std::string_view charset, std::string_view bytes) {
  std::string cs = AsciiLower(charset);
  std::string out;
  if (cs == "utf-8" || cs == "utf8") {
    out = ValidUtf8(bytes);
  } else {
    auto decoded = CharsetToUtf8(bytes, cs);
    if (!decoded) throw HttpError("Unsupported character set in the answer: " + cs);
    out = std::move(*decoded);
  }
  // The byte-order mark is looked for in the UTF-8 result, after any conversion.
  if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
  return out;
}

CurlHttpClient::CurlHttpClient(std::string extra_ca_file, std::chrono::seconds timeout)
    : extra_ca_file_(std::move(extra_ca_file)), timeout_(timeout) {
  GlobalInitOnce();
}

HttpReply CurlHttpClient::Post(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& body) {
  // A handle per call shares nothing between calls; the deleter frees it on every exit.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HttpError("Cannot create an HTTP client");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> list;
  bool has_expect = false;
  for (const auto& line : headers) {
    // A value that came from outside (a token) must not smuggle in extra header lines.
    if (line.find_first_of("\r\n") != std::string::npos) {
      throw HttpError("Invalid character in HTTP header");
    }
    if (AsciiLower(line.substr(0, line.find(':'))) == "expect") has_expect = true;
    // Ownership of the list passes to curl_slist_append and back on each line.
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }
  // libcurl would otherwise wait for a 100 answer before sending larger bodies.
  if (!has_expect) list.reset(curl_slist_append(list.release(), "Expect:"));
  if (!list) throw HttpError("Cannot build the request headers");

  Exchange ex;
  // libcurl writes its message here during curl_easy_perform, so it must live until then.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  long seconds = static_cast<long>(timeout_.count());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl reads body in place, without copying; the caller's string outlives the perform.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Veltra Web Service");
  // Content codings are undone here, so a caller's literal Accept-Encoding goes out as is.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
  // Sending and waiting for the answer: give up after `timeout_` without progress.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Windows keeps its trusted roots in its certificate store, not in a file.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!extra_ca_file_.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddExtraCa);
    // The member's address stays valid as long as the client does.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca_file_);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  CURLcode rc = curl_easy_perform(h);
  // Tested before rc: the abort from OnBody also makes rc a write error.
  if (ex.too_large) {
    throw HttpError("Answer larger than " + std::to_string(kMaxReplyBytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    std::string detail = Trim(error_buffer);
    // libcurl's detail is added only where it says more than the code's own text.
    if (!detail.empty() && detail != message) message += ": " + detail;
    throw HttpError(message);
  }

  HttpReply reply;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type) reply.content_type = content_type;
  // content_encoding holds the final response's codings only.
  std::string raw = UndoContentCoding(ex.content_encoding, std::move(ex.body));
  reply.body = DecodeReplyText(ReplyCharset(reply.content_type), raw);
  return reply;
}

}  // namespace veltra
