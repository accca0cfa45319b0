// The file services and listener 5 behind real HTTP listeners on loopback sockets, so the
// headers, default answers, error answers and streamed bodies are seen as a client sees them.
// The database is scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "app/console_response_boxes.h"
#include "callerid/callerid_listener.h"
#include "files/gateway_listener.h"
#include "files/image_listener.h"
#include "files/link_listener.h"
#include "files/upload_listener.h"
#include "listener_set/service_host.h"
#include "wire/transport_coding.h"
#include "tests/files/files_test_support.h"
#include "tests/support/default_answer.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Answer;
using testing::Fetch;
using testing::OneRow;
using testing::RawRequest;

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// No-op PortControl, so the caller-id listener can be built without touching any real port state;
// the status test only needs something to hand over.
class NoPorts : public PortControl {
 public:
  void StopListener1() override {}
  void StartListener1() override {}
};

// Fixture that runs real HTTP listeners on loopback while the database answers are scripted in
// db_. Each Push queues one result, and the results are consumed in call order. Calls() records
// what the gateway sent, so tests can check the arguments afterwards.
class FilesOverSockets : public ::testing::Test {
 protected:
  // Serves `handler` on a fresh listener at a free port; returns the port.
  template <typename Listener>
  std::uint16_t Serve(Listener& listener, int number, ListenerLimits limits = {}) {
    // The lambda captures the listener by reference, so the listener object has to stay alive as
    // long as the HttpListener can still call it.
    return ServeHandler(
        [&listener](const HttpRequest& q, HttpResponse& r) { listener.Handle(q, r); }, number,
        limits);
  }
  std::uint16_t ServeHandler(Handler handler, int number, ListenerLimits limits = {}) {
    // The number given here is the listener number, which is passed to the HttpListener together
    // with the limits. The default limits come from ListenerLimits' own initialisers.
    auto http = std::make_unique<HttpListener>(number, ServiceMemoLog(console_), limits);
    http->SetHandler(std::move(handler));
    // Port 0 lets the operating system pick a free port, so tests never collide. LocalPort then
    // reads back the port that was actually bound.
    http->Start(0, tls_.Files());
    const std::uint16_t port = http->LocalPort();
    // The fixture keeps ownership of each listener, so it keeps serving until TearDown stops it.
    listeners_.push_back(std::move(http));
    return port;
  }
  void TearDown() override {
    // Stops every listener a test started, so no port or server thread outlives the fixture.
    for (auto& l : listeners_) l->Stop();
  }

  testing::SelfSignedTls tls_;
  testing::TempFolder folder_;
  testing::FakeDatabase db_;
  testing::RecordingConsole console_;
  testing::FakeClock clock_;
  // Members are built in declaration order, so console_ and db_ must come before boxes_ and
  // gateway_, which take references to them.
  ConsoleResponseBoxes boxes_{console_};
  db::StoredProcGateway gateway_{db_, boxes_};
  std::vector<std::unique_ptr<HttpListener>> listeners_;
};

// A part with std::nullopt as its file name is a plain form field, while one with a file name
// carries file bytes. The extra header text ends in CRLF so that it joins the request's own header
// lines.
std::string MultipartRequest(const std::vector<testing::FormPart>& parts) {
  return RawRequest("POST", "/", testing::MultipartBody(parts),
                    std::string("Content-Type: multipart/form-data; boundary=") +
                        testing::kBoundary + "\r\n");
}

TEST_F(FilesOverSockets, ImageIsStreamedAsOneLineOfBase64) {
  ImageListener image(gateway_, console_, clock_);
  const auto port = Serve(image, 4);
  // 300000 raw bytes become 400000 Base64 characters (4 for every 3), which checks both the body
  // and the Content-Length of a large streamed answer.
  const std::string bytes = testing::AwkwardBytes(300000);
  const std::string file = folder_.File("big.jpg");
  testing::WriteBytes(file, bytes);
  // The one scripted row gives the file path that the image listener reads from disk.
  db_.Push(OneRow({{"per_file", file}}));

  auto response = Fetch(port, RawRequest("GET", "/?cp=1&id_images=2&lucp=3"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=ASCII");
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.body, Base64Encode(bytes));
  // The body is one unbroken Base64 string, so its length must equal Content-Length exactly.
  EXPECT_EQ(response.Header("Content-Length"), std::to_string(Base64Encode(bytes).size()));
}

TEST_F(FilesOverSockets, MissingImageGetsTheDefaultPageWithCors) {
  ImageListener image(gateway_, console_, clock_);
  const auto port = Serve(image, 4);
  // The row points at a file that was never written, so the listener falls back to the default
  // HTML page but still sends the CORS header.
  db_.Push(OneRow({{"per_file", folder_.File("none.jpg")}}));
  auto response = Fetch(port, RawRequest("GET", "/?cp=1"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.body, kDefaultBody);
}

TEST_F(FilesOverSockets, ImageDatabaseErrorIsA500InJsonUtf8) {
  ImageListener image(gateway_, console_, clock_);
  const auto port = Serve(image, 4);
  // A scripted failure: its message becomes the 500 body as-is, in JSON content type with a utf-8
  // charset.
  db_.Push(testing::Failure("Login failed for user"));
  auto response = Fetch(port, RawRequest("GET", "/?cp=1"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.body, "Login failed for user");
}

TEST_F(FilesOverSockets, UploadStoresBinaryBytesExactly) {
  UploadListener upload(gateway_);
  const auto port = Serve(upload, 3);
  const std::string bytes = testing::AwkwardBytes(100000);
  const std::string destination = folder_.File("per_15.jpg");
  // The first row names where the upload is written and the second is the confirmation row, so
  // exactly two database calls are expected.
  db_.Push(OneRow({{"per_path_with_name", destination}}));
  db_.Push(OneRow({{"s_result", "1"}}));

  auto response = Fetch(port, MultipartRequest({{"CP", std::nullopt, "15", ""},
                                                   {"image", "p.jpg", bytes, "image/jpeg"}}));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kDefaultBody);
  // Header returns an empty string here, so the upload answer is expected to carry no CORS header,
  // unlike the image answers.
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(testing::ReadBytes(destination), bytes);
}

TEST_F(FilesOverSockets, GatewayUploadAndItsFixedAnswers) {
  TServiceSettings settings;
  settings.MyFiles_Path = (folder_.path() / "MyFiles").string();
  std::filesystem::create_directory(settings.MyFiles_Path);
  GatewayListener gateway_listener(gateway_, console_, settings);
  const auto port = Serve(gateway_listener, 6);

  // A GET with an API parameter is not served. It gets a fixed plain-text answer, with no CORS
  // header.
  auto get = Fetch(port, RawRequest("GET", "/?API=1412"));
  EXPECT_EQ(get.body, "Unknown Request");
  EXPECT_EQ(get.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.Header("Access-Control-Allow-Origin"), "");

  const std::string bytes = testing::AwkwardBytes(50000);
  // The first row gives id_images, cp and nfile for the stored file, and the second is the result
  // that is echoed back inside the Data array.
  db_.Push(OneRow({{"id_images", "88"}, {"cp", "1234567"}, {"nfile", "x.jpg"}}));
  db_.Push(OneRow({{"s_result", "1"}}));
  auto post = Fetch(port, MultipartRequest({{"API", std::nullopt, "1412", ""},
                                               {"File_Data", "x.jpg", bytes, "image/jpeg"}}));
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(post.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(post.body, "{\"Data\":[{\"s_result\":\"1\"}]}");
  // The cp value picks nested folders, as the expected path shows. 1234567 lies in the 10000-wide
  // range 1230000-1239999 and then in the 100-wide range 1234500-1234599.
  EXPECT_EQ(testing::ReadBytes(std::filesystem::path(settings.MyFiles_Path) / "1230000-1239999" /
                              "1234500-1234599" / "1234567" / "x.jpg"),
            bytes);

  // A failed procedure on a form POST still answers 200, with the error text wrapped in JSON and
  // its inner quotes escaped by backslashes.
  db_.Push(testing::Failure("Procedure \"_exec_proc\" failed"));
  auto failed = Fetch(port, RawRequest("POST", "/", "API=sp_x",
                                             "Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, "{\"Error\": \"Procedure \\\"_exec_proc\\\" failed\"}");
}

TEST_F(FilesOverSockets, LinkSendsTheFileWithItsLengthAndType) {
  LinkListener link(gateway_, console_);
  const auto port = Serve(link, 7);
  const std::string bytes = testing::AwkwardBytes(120000);
  // The upper-case .PNG extension must still give the image/png content type.
  const std::string file = folder_.File("scan.PNG");
  testing::WriteBytes(file, bytes);
  // s_message carries the file path to send, and s_result 1 marks success.
  db_.Push(OneRow({{"s_result", "1"}, {"s_message", file}, {"s_param", "0"}}));

  auto response = Fetch(port, RawRequest("GET", "/ab%20c?x=1"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "image/png");
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.Header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(response.body, bytes);
  // The request path goes to the database still percent-encoded and single-quoted, as the third
  // positional argument of the first call.
  EXPECT_EQ(db_.Calls().at(0).At(2), "'ab%20c'");
}

// Listener 5's status answer around host, time and clock code, written out so that a change
// to it shows.
constexpr std::string_view kStatusOpening =
    R"({"Data":[{"s_result":"1","s_message":"status    )";
// The closing part includes a trailing space, so the body must match it byte for byte.
constexpr std::string_view kStatusClosing = R"(    ","s_param":"0"}]} )";

TEST_F(FilesOverSockets, CallerIdStatusIsSentAsHtmlText) {
  NoPorts ports;
  // The last argument supplies the host name, which appears in the status text as "PC".
  CallerIdListener callerid(gateway_, console_, clock_, ports, [] { return std::string("PC"); });
  const auto port = Serve(callerid, 5);
  auto status = Fetch(port, RawRequest("GET", "/?id=status"));
  EXPECT_EQ(status.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(status.body, std::string(kStatusOpening) + "PC   2026/12/11 10:15:02    101112" +
                             std::string(kStatusClosing));
  // This request is not recognised here and gets the default page, not a status answer.
  auto wrong = Fetch(port, RawRequest("GET", "/?id=port_01_stop&params=0"));
  EXPECT_EQ(wrong.body, kDefaultBody);
}

// Large multipart bodies are kept in a file while their request is served; the handler
// reads the parts from there and the file is gone afterwards.
TEST_F(FilesOverSockets, LargeUploadsAreSpooledAndStoredExactly) {
  // The spool folder starts empty, which lets the final check detect a leftover spool file.
  const std::filesystem::path spool = folder_.path() / "spool";
  std::filesystem::create_directory(spool);
  ListenerLimits limits;
  limits.spool_folder = spool;
  UploadListener upload(gateway_);
  std::atomic<int> spooled{0};
  const auto port = ServeHandler(
      [&](const HttpRequest& q, HttpResponse& r) {
        // A request counts as spooled only if its in-memory body is empty and its body file is a
        // real file inside the spool folder.
        if (q.body.empty() && std::filesystem::is_regular_file(q.body_file) &&
            q.body_file.parent_path() == spool) {
          ++spooled;
        }
        upload.Handle(q, r);
      },
      3, limits);
  const std::string small = testing::AwkwardBytes(1000);
  // The 1000-byte body stays in memory and the 3 MiB one (3 << 20 bytes) goes to a file, so
  // exactly one spooled request is expected.
  const std::string large = testing::AwkwardBytes(3u << 20);
  for (const std::string* bytes : {&small, &large}) {
    const std::string destination = folder_.File("per_" + std::to_string(bytes->size()) + ".jpg");
    db_.Push(OneRow({{"per_path_with_name", destination}}));
    db_.Push(OneRow({{"s_result", "1"}}));
    auto response = Fetch(port, MultipartRequest({{"CP", std::nullopt, "15", ""},
                                                     {"image", "p.jpg", *bytes, "image/jpeg"}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kDefaultBody);
    EXPECT_TRUE(testing::ReadBytes(destination) == *bytes);
  }
  // Only the large body went through the spool folder.
  EXPECT_EQ(spooled, 1);
  auto calls = db_.Calls();
  // Each upload makes two database calls, so calls 2 and 3 belong to the large upload.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].Named("cp"), "15");
  // nfile is the destination's file name alone, taken from the path in the scripted row.
  EXPECT_EQ(calls[3].Named("nfile"), "per_" + std::to_string(large.size()) + ".jpg");
  // The spool file goes once the answer is written, which may be after the client has read it.
  EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::is_empty(spool); }))
      << "the spool file is still there after 10 s";
}

TEST_F(FilesOverSockets, LargeGatewayUploadIsSpooledAndConfirmed) {
  const std::filesystem::path spool = folder_.path() / "spool";
  std::filesystem::create_directory(spool);
  ListenerLimits limits;
  limits.spool_folder = spool;
  TServiceSettings settings;
  settings.MyFiles_Path = (folder_.path() / "MyFiles").string();
  std::filesystem::create_directory(settings.MyFiles_Path);
  GatewayListener gateway_listener(gateway_, console_, settings);
  const auto port = Serve(gateway_listener, 6, limits);
  // 5 MiB (5 << 20 bytes) is large enough to be spooled under these limits.
  const std::string bytes = testing::AwkwardBytes(5u << 20);
  db_.Push(OneRow({{"id_images", "88"}, {"cp", "42"}, {"nfile", "x.jpg"}}));
  db_.Push(OneRow({{"s_result", "1"}}));
  auto post = Fetch(port, MultipartRequest({{"API", std::nullopt, "1412", ""},
                                               {"Login_User_Token", std::nullopt, "T", ""},
                                               {"File_Data", "x.jpg", bytes, "image/jpeg"}}));
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "{\"Data\":[{\"s_result\":\"1\"}]}");
  // cp 42 falls in range 0-9999 and then in 0-99, giving the same nested layout as in the smaller
  // gateway test.
  EXPECT_TRUE(testing::ReadBytes(std::filesystem::path(settings.MyFiles_Path) / "0-9999" /
                                 "0-99" / "42" / "x.jpg") == bytes);
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The Login_User_Token field reaches the first call as the named @Token argument.
  EXPECT_EQ(calls[0].Named("@Token"), "T");
  // The confirming call gets cp and id_images, each quoted and joined by a comma.
  EXPECT_EQ(calls[1].At(2), "'42','88'");
}

// Bodies held in memory count against one limit for all requests in flight; a request that
// would pass it gets 503 at once, and what a request held is given back when it is done.
TEST_F(FilesOverSockets, RequestsBeyondTheInflightLimitGet503) {
  ListenerLimits limits;
  // With a limit of 10000, a 9000-byte body fits and a 10001-byte one is refused with 503.
  limits.max_inflight_bytes = 10000;
  limits.spool_above_bytes = 2000;
  limits.spool_folder = folder_.path();
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future, so the handler can wait on release while the test thread keeps the promise.
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  const auto port = ServeHandler(
      [&](const HttpRequest& q, HttpResponse& r) {
        // Only the first X-Hold request blocks. exchange(false) makes sure a retried or later
        // request cannot hang the test.
        if (q.Header("X-Hold") == "1" && first.exchange(false)) {
          entered.set_value();
          released.wait();
        }
        r.body = "served " + std::to_string(q.body.size());
      },
      3, limits);
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

  EXPECT_EQ(Fetch(port, RawRequest("POST", "/", std::string(9000, 'a'), form)).body,
            "served 9000");
  auto over = Fetch(port, RawRequest("POST", "/", std::string(10001, 'a'), form));
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, DefaultAnswerBody(503));
  // A body of unknown length is stopped when it grows past the limit.
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + form +
      "Transfer-Encoding: chunked\r\n\r\n" + "1F40\r\n" + std::string(8000, 'b') + "\r\n" +
      "FA0\r\n" + std::string(4000, 'c') + "\r\n0\r\n\r\n";
  EXPECT_EQ(Fetch(port, chunked).status, 503);

  // One request holds 6000 bytes in its handler; another 6000 do not fit beside it, while a
  // large multipart body, kept in a file, counts 2000 only.
  std::thread holder([&] {
    // This runs on its own thread because the handler blocks until release is set.
    EXPECT_EQ(Fetch(port, RawRequest("POST", "/", std::string(6000, 'h'),
                                           form + "X-Hold: 1\r\n"))
                  .body,
              "served 6000");
  });
  // Waiting here ensures the 6000 held bytes are counted before the next requests arrive.
  entered.get_future().wait();
  // 6000 held plus 6000 new makes 12000, more than 10000, so this gets 503.
  EXPECT_EQ(Fetch(port, RawRequest("POST", "/", std::string(6000, 'a'), form)).status, 503);
  auto multipart = Fetch(
      port, MultipartRequest({{"f", "a.bin", testing::AwkwardBytes(50000), "x/y"}}));
  EXPECT_EQ(multipart.status, 200);
  EXPECT_EQ(multipart.body, "served 0");
  release.set_value();
  holder.join();
  // After the holder finishes, 9000 fits again, which shows the held bytes were given back.
  EXPECT_EQ(Fetch(port, RawRequest("POST", "/", std::string(9000, 'a'), form)).body,
            "served 9000");
}

}  // namespace
}  // namespace veltra
