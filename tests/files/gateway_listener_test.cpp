/*
 * Tests the listener that turns a form or multipart POST into one stored-procedure call and writes
 * the rows back as JSON. It also covers the upload path: request 1412 returns a row naming a cp
 * and file, the File_Data bytes are saved in a three-level bucket below MyFiles_Path, and a second
 * call carries 1413. The fixture wires a scripted FakeDatabase through a StoredProcGateway into a
 * GatewayListener over a fresh temporary root. Cases check the body, the recorded calls, the files
 * on disk and the operator boxes. Table cases that need a clean database build their own gateway
 * and listener each turn, so answers pushed for one case cannot reach the next.
 */
#include "files/gateway_listener.h"
#include "files/file_store.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "app/console_response_boxes.h"
#include "tests/files/files_test_support.h"
#include "tests/support/recording_console.h"
#include "wire/error_form.h"

namespace veltra {
namespace {

using testing::FakeDatabase;
using testing::FormPart;
using testing::OneRow;
using testing::RecordingConsole;
using testing::ScriptedAnswer;
using testing::TempFolder;

namespace fs = std::filesystem;

// kFolderSeparator as a one-character string, so expected paths can be assembled as text the way
// the listener joins them.
const std::string kSep(1, kFolderSeparator);

// The three-level folder of a person code below `root`, as relative path pieces.
fs::path Bucket(const fs::path& root, const std::string& l1, const std::string& l2,
                const std::string& l3) {
  // Worked from the tests: cp 1234567 lives in 1230000-1239999 / 1234500-1234599 / 1234567, and cp
  // 21 in 0-9999 / 0-99 / 21, so level one spans ten thousand codes and level two a hundred.
  return root / l1 / l2 / l3;
}

// The listener reads id_images, cp and nfile by name; the id defaults to 88 so the 1413 parameters
// can be checked against it.
ScriptedAnswer UploadRow(const std::string& cp, const std::string& nfile,
                         const std::string& id_images = "88") {
  return OneRow({{"id_images", id_images}, {"cp", cp}, {"nfile", nfile}});
}

// The answer for the follow-up call; kConfirmationEnvelope is the body the listener must return
// for it, that row wrapped in a Data array.
ScriptedAnswer Confirmation() { return OneRow({{"s_result", "1"}, {"s_message", "ok"}}); }
constexpr const char* kConfirmationEnvelope =
    "{\"Data\":[{\"s_result\":\"1\",\"s_message\":\"ok\"}]}";

// The token and user cp are forwarded unchanged into the 1413 call, so tests can match them in the
// recorded calls.
HttpRequest Upload(const std::string& file_bytes, const std::string& token = "tok",
                   const std::string& user_cp = "5") {
  return testing::MultipartPost({{"API", std::nullopt, "1412", ""},
                                 {"Sp_params", std::nullopt, "'1'", ""},
                                 {"Login_User_Token", std::nullopt, token, ""},
                                 {"Login_User_cp", std::nullopt, user_cp, ""},
                                 {"File_Data", "blob.jpg", file_bytes, "image/jpeg"}});
}

class GatewayListenerTest : public ::testing::Test {
 protected:
  GatewayListenerTest() {
    // Keeps the stored files and any stray writes inside folder_, where they can be listed
    // afterwards.
    root_ = (folder_.path() / "MyFiles").string();
    fs::create_directory(root_);
    settings_.MyFiles_Path = root_;
  }
  HttpResponse Send(const HttpRequest& request) {
    HttpResponse response;
    listener_.Handle(request, response);
    return response;
  }
  // The header set every JSON answer from this listener carries, error answers included.
  void ExpectJsonAnswerHeaders(const HttpResponse& response) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.charset, "UTF-8");
    EXPECT_EQ(testing::HeaderOf(response, "Access-Control-Allow-Origin"), "*");
  }

  // Declaration order matters: each member below is built from the ones above it, so console_ must
  // precede boxes_, and db_ and boxes_ must precede gateway_.
  TempFolder folder_;
  std::string root_;
  TServiceSettings settings_;
  FakeDatabase db_;
  RecordingConsole console_;
  ConsoleResponseBoxes boxes_{console_};
  db::StoredProcGateway gateway_{db_, boxes_};
  GatewayListener listener_{gateway_, console_, settings_};
};

// One POST becomes exactly one _exec_proc call with four named inputs. Form values are
// URL-decoded, so %27a%27%2C%27b%27 arrives as 'a','b'. The number column is written bare and the
// text column quoted, with CR LF between pieces.
TEST_F(GatewayListenerTest, PostCallsExecProcOnceAndAnswersTheTypedArray) {
  ScriptedAnswer rows;
  rows.columns = {{"id", ColumnType::kNumber}, {"name", ColumnType::kText}};
  rows.rows = {{Cell("5"), Cell("abc")}};
  db_.Push(rows);

  auto response = Send(testing::FormPost(
      "API=sp_list&Login_User_Token=T1&Login_User_cp=42&Sp_params=%27a%27%2C%27b%27"));

  ExpectJsonAnswerHeaders(response);
  EXPECT_EQ(response.body, "[\r\n\r\n{\r\n\"id\": 5\r\n, \"name\": \"abc\"\r\n}\r\n\r\n]");
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "_exec_proc");
  EXPECT_EQ(calls[0].mode, db::RunMode::kExecute);
  EXPECT_EQ(calls[0].Named("@ProcName"), "sp_list");
  EXPECT_EQ(calls[0].Named("@Token"), "T1");
  EXPECT_EQ(calls[0].Named("@LUCP"), "42");
  EXPECT_EQ(calls[0].Named("@Params"), "'a','b'");
  EXPECT_EQ(calls[0].inputs.size(), 4u);
}

// Only POST is served: GET and HEAD get the plain Unknown Request text, with no content type and
// no headers, and the database is never called.
TEST_F(GatewayListenerTest, OtherMethodsAreUnknownRequests) {
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    auto request = testing::Get("/", "API=sp_list");
    request.method = method;
    auto response = Send(request);
    EXPECT_EQ(response.body, "Unknown Request");
    EXPECT_EQ(response.content_type, "");
    EXPECT_TRUE(response.headers.empty());
  }
  EXPECT_TRUE(db_.Calls().empty());
}

// API must be present, non-empty and spelt exactly so, and a JSON body is not read as fields; each
// case answers the error object without a database call.
TEST_F(GatewayListenerTest, MissingOrEmptyApiCallsNothing) {
  struct Case {
    const char* name;
    HttpRequest request;
  };
  const Case kCases[] = {
      {"no API", testing::FormPost("Sp_params=1&Login_User_cp=3")},
      {"empty API", testing::FormPost("API=&Sp_params=1")},
      {"lower-case api", testing::FormPost("api=sp_list")},
      {"a JSON body", [] {
         auto r = testing::FormPost("{\"API\":\"sp_list\"}");
         r.headers = {{"Content-Type", "application/json"}};
         return r;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto response = Send(c.request);
    ExpectJsonAnswerHeaders(response);
    EXPECT_EQ(response.body, "{\"Error\": \"Parameter API doesn't exists\"}");
  }
  EXPECT_TRUE(db_.Calls().empty());
}

// With duplicate parts, API keeps its first value while the token and Sp_params take their last,
// and an absent Login_User_cp goes in as an empty string.
TEST_F(GatewayListenerTest, FirstApiCountsAndLaterCopiesOfTheOthersWin) {
  Send(testing::MultipartPost({{"API", std::nullopt, "first", ""},
                               {"Login_User_Token", std::nullopt, "t1", ""},
                               {"API", std::nullopt, "second", ""},
                               {"Login_User_Token", std::nullopt, "t2", ""},
                               {"Sp_params", std::nullopt, "p1", ""},
                               {"Sp_params", std::nullopt, "p2", ""}}));
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Named("@ProcName"), "first");
  EXPECT_EQ(calls[0].Named("@Token"), "t2");
  EXPECT_EQ(calls[0].Named("@Params"), "p2");
  EXPECT_EQ(calls[0].Named("@LUCP"), "");
}

// Sp_params gets one left-to-right pass removing '=' followed by CR LF. In a==\r\n\r\nb only the
// second '=' and the first CR LF go, leaving a=\r\nb, because the pair this forms is not
// revisited.
TEST_F(GatewayListenerTest, EqualsSignsBeforeLineBreaksAreRemovedFromSpParams) {
  struct Case {
    const char* name;
    std::string sent;
    std::string passed;
  };
  const Case kCases[] = {
      {"equals before CR LF", "'a'=\r\n,'b'", "'a','b'"},
      {"several", "x=\r\ny=\r\nz", "xyz"},
      {"equals not followed by CR LF stay", "a=b=c", "a=b=c"},
      {"equals before a lone LF stays", "a=\nb", "a=\nb"},
      {"one pass only", "a==\r\n\r\nb", "a=\r\nb"},
      {"CR LF without equals stays", "a\r\nb", "a\r\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    GatewayListener listener(gateway, console_, settings_);
    HttpResponse response;
    listener.Handle(testing::MultipartPost({{"API", std::nullopt, "sp_x", ""},
                                            {"Sp_params", std::nullopt, c.sent, ""}}),
                    response);
    auto calls = db.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Named("@Params"), c.passed);
  }
}

// With the log switch on, API, Sp_params, token and user cp go to the service memo in that order.
TEST_F(GatewayListenerTest, LogsTheFourValuesWhileLogServiceIsTicked) {
  console_.Set(Switch::kLogService);
  Send(testing::FormPost("API=sp_x&Sp_params=p&Login_User_Token=t&Login_User_cp=9"));
  EXPECT_EQ(console_.Lines(Memo::kService), (std::vector<std::string>{"sp_x", "p", "t", "9"}));
}

TEST_F(GatewayListenerTest, Upload1412StoresTheFileInTheBucketAndAnswers1413) {
  // Zero bytes, CR LF and high bytes in 5000 bytes make an exact read-back prove the part was
  // stored byte for byte.
  const std::string bytes = testing::AwkwardBytes(5000);
  db_.Push(UploadRow("1234567", "x.jpg", "88"));
  db_.Push(Confirmation());

  auto response = Send(Upload(bytes, "TOKEN", "77"));

  ExpectJsonAnswerHeaders(response);
  EXPECT_EQ(response.body, kConfirmationEnvelope);
  const fs::path stored =
      Bucket(root_, "1230000-1239999", "1234500-1234599", "1234567") / "x.jpg";
  EXPECT_EQ(testing::ReadBytes(stored), bytes);
  EXPECT_EQ(testing::FilesBelow(root_).size(), 1u);
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The second call carries 1413, the quoted cp and id_images, and the request's own token and
  // user cp.
  EXPECT_EQ(calls[1].procedure, "_Exec_Proc");
  EXPECT_EQ(calls[1].At(1), "1413");
  EXPECT_EQ(calls[1].At(2), "'1234567','88'");
  EXPECT_EQ(calls[1].At(3), "TOKEN");
  EXPECT_EQ(calls[1].At(4), "77");
  EXPECT_TRUE(console_.Boxes().empty());
}

// A relative MyFiles_Path is taken from the executable's folder, not the working directory.
TEST_F(GatewayListenerTest, RelativeRootIsTakenFromTheExecutablesFolder) {
  // Needed so that the working directory and the executable folder give different answers;
  // otherwise the test would pass either way.
  ASSERT_NE(fs::current_path(), folder_.path());
  // ExeFolder ends in a separator, so adding MyFiles names the same folder as root_.
  settings_.ExeFolder = folder_.path().string() + kSep;
  settings_.MyFiles_Path = "MyFiles";
  db_.Push(UploadRow("21", "x.jpg"));
  db_.Push(Confirmation());

  EXPECT_EQ(Send(Upload("bytes")).body, kConfirmationEnvelope);
  EXPECT_EQ(testing::ReadBytes(Bucket(root_, "0-9999", "0-99", "21") / "x.jpg"), "bytes");
  EXPECT_TRUE(console_.Boxes().empty());
}

// With two rows, the last one is used (cp 21, last.jpg, id 2). The older, longer file is replaced
// whole, so no tail of it may remain.
TEST_F(GatewayListenerTest, UploadReadsTheLastRowAndReplacesAnExistingFile) {
  ScriptedAnswer rows;
  rows.columns = {{"id_images", ColumnType::kNumber},
                  {"cp", ColumnType::kNumber},
                  {"nfile", ColumnType::kText}};
  rows.rows = {{Cell("1"), Cell("20"), Cell("first.jpg")}, {Cell("2"), Cell("21"), Cell("last.jpg")}};
  db_.Push(rows);
  db_.Push(Confirmation());
  const fs::path stored = Bucket(root_, "0-9999", "0-99", "21") / "last.jpg";
  fs::create_directories(stored.parent_path());
  testing::WriteBytes(stored.string(), "an older, longer file");

  Send(Upload("new"));

  EXPECT_EQ(testing::ReadBytes(stored), "new");
  EXPECT_EQ(testing::FilesBelow(root_).size(), 1u);
  EXPECT_EQ(db_.Calls().at(1).At(2), "'21','2'");
}

// Without cp, nfile, rows or a result set, or for an API other than 1412, the rows are written as
// the usual array, with no second call and no file.
TEST_F(GatewayListenerTest, ResultsThatNameNoFileAreAnsweredAsRowsOnly) {
  struct Case {
    const char* name;
    HttpRequest request;
    ScriptedAnswer answer;
  };
  ScriptedAnswer no_rows;
  no_rows.columns = {{"cp", ColumnType::kText}, {"nfile", ColumnType::kText}};
  ScriptedAnswer no_result_set;
  no_result_set.no_result_set = true;
  const Case kCases[] = {
      {"1412 without nfile", Upload("x"), OneRow({{"cp", "5"}, {"id_images", "1"}})},
      {"1412 without cp", Upload("x"), OneRow({{"nfile", "a.jpg"}, {"id_images", "1"}})},
      {"1412 without rows", Upload("x"), no_rows},
      {"1412 without a result set", Upload("x"), no_result_set},
      {"another request naming a file",
       testing::MultipartPost({{"API", std::nullopt, "1411", ""},
                               {"File_Data", "a.jpg", "bytes", ""}}),
       UploadRow("5", "a.jpg")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    db.Push(c.answer);
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    GatewayListener listener(gateway, console_, settings_);
    HttpResponse response;
    listener.Handle(c.request, response);
    // The answer is the typed array of what came back, written as valid JSON.
    EXPECT_EQ(response.body.front(), '[');
    EXPECT_NO_THROW(boost::json::parse(response.body)) << response.body;
    EXPECT_EQ(db.Calls().size(), 1u);
  }
  EXPECT_TRUE(testing::FilesBelow(root_).empty());
}

TEST_F(GatewayListenerTest, UploadFileNamesNeverLeaveTheBucket) {
  struct Case {
    const char* name;
    std::string nfile;
    std::string stored_as;  // empty: refused
  };
  // Only the piece after the last slash, backslash or drive colon is kept, so climbing names land
  // inside the bucket. Names leaving nothing, or only . or .., are refused before any 1413 call.
  const Case kCases[] = {
      {"windows folders dropped", "D:\\images\\x.jpg", "x.jpg"},
      {"climbing with backslashes", "..\\..\\..\\evil.jpg", "evil.jpg"},
      {"climbing with slashes", "../../evil2.jpg", "evil2.jpg"},
      {"drive-relative", "C:y.jpg", "y.jpg"},
      {"dot-dot alone", "..", ""},
      {"dot alone", ".", ""},
      {"empty", "", ""},
      {"ends in a separator", "folder/", ""},
      {"dot-dot after a folder", "a\\..", ""},
  };
  const fs::path bucket = Bucket(root_, "0-9999", "0-99", "5");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    db.Push(UploadRow("5", c.nfile));
    db.Push(Confirmation());
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    GatewayListener listener(gateway, console_, settings_);
    HttpResponse response;
    listener.Handle(Upload("payload"), response);
    if (c.stored_as.empty()) {
      EXPECT_EQ(response.body.rfind("{\"Error\": \"", 0), 0u) << response.body;
      EXPECT_EQ(db.Calls().size(), 1u);
    } else {
      EXPECT_EQ(response.body, kConfirmationEnvelope);
      EXPECT_EQ(testing::ReadBytes(bucket / c.stored_as), "payload");
    }
  }
  // Nothing anywhere else below the test folder, the bucket holds only the accepted names.
  for (const auto& file : testing::FilesBelow(folder_.path())) {
    // Every file anywhere in the temporary folder must sit in the cp 5 bucket, which catches a
    // write that escaped MyFiles.
    EXPECT_EQ(fs::path(file).parent_path(), fs::path("MyFiles") / "0-9999" / "0-99" / "5")
        << file;
  }
}

// Each failure is answered with ErrorForm of its message and status 200, after only the first
// call. The closing checks show no file was saved and the absent root was not created.
TEST_F(GatewayListenerTest, UploadFailuresAnswerTheErrorFormAndStoreNothing) {
  struct Case {
    const char* name;
    std::string root;
    HttpRequest request;
    ScriptedAnswer row;
    std::string message;
  };
  const std::string absent_root = (folder_.path() / "absent").string();
  const Case kCases[] = {
      {"no File_Data part", root_,
       testing::MultipartPost({{"API", std::nullopt, "1412", ""}, {"other", "a.jpg", "x", ""}}),
       UploadRow("5", "a.jpg"), "Parameter File_Data doesn't exists"},
      {"cp not an integer", root_, Upload("x"), UploadRow("abc", "a.jpg"),
       "'abc' is not a valid integer value"},
      {"id_images missing", root_, Upload("x"), OneRow({{"cp", "5"}, {"nfile", "a.jpg"}}),
       "Field 'id_images' not found"},
      {"root too short for a bucket", "C:\\", Upload("x"), UploadRow("5", "a.jpg"),
       "There is no folder for cp 5 under MyFiles_Path"},
      {"root missing", absent_root, Upload("x"), UploadRow("5", "a.jpg"),
       "There is no folder for cp 5 under MyFiles_Path"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    db.Push(c.row);
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    TServiceSettings settings;
    settings.MyFiles_Path = c.root;
    GatewayListener listener(gateway, console_, settings);
    HttpResponse response;
    listener.Handle(c.request, response);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, ErrorForm(c.message));
    EXPECT_EQ(db.Calls().size(), 1u);
  }
  EXPECT_TRUE(testing::FilesBelow(folder_.path()).empty());
  EXPECT_FALSE(fs::exists(absent_root));
}

// A missing root yields three boxes in order: the root check, then the full level-three path
// joined with kFolderSeparator, then a closing line.
TEST_F(GatewayListenerTest, MissingRootAndBucketAreReportedToTheOperator) {
  const std::string absent_root = (folder_.path() / "absent").string();
  settings_.MyFiles_Path = absent_root;
  db_.Push(UploadRow("5", "a.jpg"));
  Send(Upload("x"));
  const auto boxes = console_.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], " not DirectoryExists  MyFiles_Path   " + absent_root);
  const std::string level3 = absent_root + kSep + "0-9999" + kSep + "0-99" + kSep + "5";
  EXPECT_EQ(boxes[1], ":( There is  no folder \n\r\n\r" + level3);
  EXPECT_EQ(boxes[2], "not DirectoryExists\n\r");
}

// Quotes, backslashes, control characters and invalid UTF-8 must still give parseable JSON. The
// text is compared only for valid UTF-8, since other bytes cannot round-trip unchanged.
TEST_F(GatewayListenerTest, ErrorsBecomeTheErrorFormAsValidJson) {
  struct Case {
    const char* name;
    std::string message;
  };
  const Case kCases[] = {
      {"plain", "Could not find stored procedure '_exec_proc'."},
      {"double quotes", "Incorrect syntax near \"x\"."},
      {"backslash and line breaks", "C:\\data\r\nline two\ttab"},
      {"other control characters", std::string("bell\x07 and nul\x01")},
      {"not UTF-8", "bad \xC3\x28 byte"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    db_.Push(testing::Failure(c.message));
    auto response = Send(testing::FormPost("API=sp_x"));
    ExpectJsonAnswerHeaders(response);
    EXPECT_EQ(response.body.rfind("{\"Error\": \"", 0), 0u);
    boost::json::value parsed;
    ASSERT_NO_THROW(parsed = boost::json::parse(response.body)) << response.body;
    if (IsValidUtf8(c.message)) {
      EXPECT_EQ(parsed.at("Error").as_string(), c.message);
    }
  }
}

// A NULL in a date-time column fails while the rows are written, and that failure is answered as
// the error object too.
TEST_F(GatewayListenerTest, WritingTheRowsCanFailToo) {
  ScriptedAnswer rows;
  rows.columns = {{"when", ColumnType::kDateTime}};
  rows.rows = {{std::nullopt}};
  db_.Push(rows);
  auto response = Send(testing::FormPost("API=sp_x"));
  EXPECT_EQ(response.body.rfind("{\"Error\": \"", 0), 0u) << response.body;
  EXPECT_NO_THROW(boost::json::parse(response.body));
}

// The file is saved before the 1413 call, so a failure there returns the error form and leaves the
// saved file in place.
TEST_F(GatewayListenerTest, A1413FailureAfterTheSaveKeepsTheFile) {
  db_.Push(UploadRow("5", "kept.jpg"));
  db_.Push(testing::Failure("1413 failed"));
  auto response = Send(Upload("bytes"));
  EXPECT_EQ(response.body, ErrorForm("1413 failed"));
  EXPECT_EQ(testing::ReadBytes(Bucket(root_, "0-9999", "0-99", "5") / "kept.jpg"), "bytes");
}

TEST_F(GatewayListenerTest, ConcurrentUploadsForDifferentPersonsLoseNothing) {
  // Sixteen uploads for codes 1234500 to 1234515 share their level-one and level-two folders, so
  // the threads race to create them.
  constexpr int kPersons = 16;
  // Codes in one level-1 and level-2 bucket, so the requests race to create shared folders.
  auto person_code = [](int i) { return std::to_string(1234500 + i); };
  auto content = [](const std::string& cp) { return testing::AwkwardBytes(2000) + cp; };
  // Answers by procedure instead of order: the first call echoes the cp from @LUCP, and the second
  // echoes its parameter text, which ties each answer to its own thread's row.
  testing::RespondingDatabase db([&](const testing::RecordedCall& call) {
    if (call.procedure == "_exec_proc") {
      const std::string cp = call.Named("@LUCP");
      return UploadRow(cp, "photo_" + cp + ".jpg", "id" + cp);
    }
    return OneRow({{"s_result", "1"}, {"s_param", call.At(2)}});
  });
  ConsoleResponseBoxes boxes{console_};
  db::StoredProcGateway gateway(db, boxes);
  GatewayListener listener(gateway, console_, settings_);
  // Sized before any thread starts, so each thread writes only its own slot and nothing
  // reallocates underneath them.
  std::vector<std::string> answers(kPersons);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPersons; ++i) {
    threads.emplace_back([&, i] {
      const std::string cp = person_code(i);
      HttpResponse response;
      listener.Handle(Upload(content(cp), "tok", cp), response);
      answers[i] = response.body;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPersons; ++i) {
    const std::string cp = person_code(i);
    SCOPED_TRACE(cp);
    EXPECT_EQ(testing::ReadBytes(Bucket(root_, "1230000-1239999", "1234500-1234599", cp) /
                                ("photo_" + cp + ".jpg")),
              content(cp));
    EXPECT_EQ(answers[i], "{\"Data\":[{\"s_result\":\"1\",\"s_param\":\"'" + cp + "','id" +
                              cp + "'\"}]}");
  }
  // One file per person means no upload was lost or written over another.
  EXPECT_EQ(testing::FilesBelow(root_).size(), static_cast<std::size_t>(kPersons));
  EXPECT_TRUE(console_.Boxes().empty());
}

}  // namespace
}  // namespace veltra
