// Listeners 3, 4, 6 and 7 over loopback sockets, wired as the daemon wires them, against the
// test procedures of the private PostgreSQL cluster: what a client gets, what lands on disk
// and what the database received.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "files/gateway_listener.h"
#include "files/link_listener.h"
#include "wire/transport_coding.h"
#include "tests/support/default_answer.h"
#include "tests/support/service_over_db.h"

namespace veltra::testing {
namespace {

namespace fs = std::filesystem;

// Awkward bytes ending in what looks like the start of a boundary line.
std::string UploadBytes(std::size_t size, char seed = 'A') {
  return std::string(1, seed) + AwkwardBytes(size) + "\r\n--" +
         std::string(kBoundary).substr(0, 10) + "\r\n\r\n";
}

// ---- Listener 3 ------------------------------------------------------------------------

TEST_F(ServiceOverDatabase, UploadIsStoredByteExactAndReadsBackAsBase64OnListener4) {
  const std::string bytes = UploadBytes(100000);
  const auto upload = Send(3, RawMultipart({{"Note", std::nullopt, "ignored", ""},
                                            {"CP", std::nullopt, "15", ""},
                                            {"image", "photo.jpg", bytes, "image/jpeg"}}));
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(upload.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(upload.body, kDefaultBody);
  EXPECT_EQ(ReadBytes(uploads() / "per_15.jpg"), bytes);

  EXPECT_EQ(CallsTo("_9703_images_path_and_file_name_for_per_new"),
            std::vector<std::string>{"15|1|1"});
  EXPECT_EQ(CallsTo("_9704_images_insert_from_exe_wb_service"),
            std::vector<std::string>{"15||per_15.jpg||0"});
  const std::string id = Scalar(
      "select id_images::text as v from veltra_files_it.image "
      "where app = current_setting('application_name') and cp = '15' and stored");
  ASSERT_FALSE(id.empty());

  const auto image = Send(4, RawRequest("GET", "/?cp=15&id_images=" + id + "&lucp=9"));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.Header("Content-Type"), "application/json; charset=ASCII");
  EXPECT_EQ(image.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(image.body, Base64Encode(bytes));
  EXPECT_EQ(image.body.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(CallsTo("_9702_images_path_for_per_with_file_name"),
            std::vector<std::string>{"15|" + id + "|9"});
}

TEST_F(ServiceOverDatabase, UploadsThatStoreNothing) {
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> path_calls;  // calls of the path procedure
  };
  const Case kCases[] = {
      {"file field left empty",
       RawMultipart({{"CP", std::nullopt, "21", ""}, {"image", "", "", "image/jpeg"}}),
       {}},
      {"form-encoded post", RawFormPost("CP=22&image=abc"), {}},
      {"get", RawRequest("GET", "/?CP=23"), {}},
      {"person code field in lower case",
       RawMultipart({{"cp", std::nullopt, "24", ""}, {"image", "a.jpg", "abc", ""}}),
       {"|1|1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = CallsTo("_9703_images_path_and_file_name_for_per_new").size();
    const auto answer = Send(3, c.request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kDefaultBody);
    auto calls = CallsTo("_9703_images_path_and_file_name_for_per_new");
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.path_calls);
  }
  EXPECT_EQ(FilesBelow(uploads()), std::vector<std::string>{});
  EXPECT_EQ(CallsTo("_9704_images_insert_from_exe_wb_service"), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, TheLastFilePartReplacesAnExistingFile) {
  WriteBytes((uploads() / "per_16.jpg").string(), "an older picture, longer than the new one");
  const auto answer = Send(3, RawMultipart({{"first", "a.jpg", "first\r\n", ""},
                                            {"CP", std::nullopt, "16", ""},
                                            {"second", "b.jpg", std::string("2nd\0\r\n", 6), ""}}));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(ReadBytes(uploads() / "per_16.jpg"), std::string("2nd\0\r\n", 6));
  EXPECT_EQ(CallsTo("_9704_images_insert_from_exe_wb_service"),
            std::vector<std::string>{"16||per_16.jpg||0"});
}

TEST_F(ServiceOverDatabase, UploadIntoAMissingFolderIsA500AndNotRecorded) {
  const auto answer =
      Send(3, RawMultipart({{"CP", std::nullopt, "nofolder1", ""}, {"image", "a.jpg", "abc", ""}}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_FALSE(answer.body.empty());
  EXPECT_FALSE(fs::exists(uploads() / "no-such-folder"));
  EXPECT_EQ(CallsTo("_9704_images_insert_from_exe_wb_service"), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, ConcurrentUploadsToDifferentPersonsAllArrive) {
  constexpr int kPersons = 8;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < kPersons; ++i) {
    threads.emplace_back([&, i] {
      const auto a = Fetch(
          Port(3), RawMultipart({{"CP", std::nullopt, std::to_string(300 + i), ""},
                                 {"image", "p.jpg", UploadBytes(20000 + i, char('a' + i)), ""}}));
      if (a.status == 200) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kPersons);
  for (int i = 0; i < kPersons; ++i) {
    EXPECT_EQ(ReadBytes(uploads() / ("per_" + std::to_string(300 + i) + ".jpg")),
              UploadBytes(20000 + i, char('a' + i)))
        << "person " << 300 + i;
  }
  EXPECT_EQ(Scalar("select count(*)::text as v from veltra_files_it.image "
                   "where app = current_setting('application_name') and stored"),
            std::to_string(kPersons));
}

// ---- Listener 4 ------------------------------------------------------------------------

TEST_F(ServiceOverDatabase, ImagesByRecord) {
  WriteBytes((uploads() / "three.jpg").string(), std::string("\0\r\n", 3));
  WriteBytes((uploads() / "empty.jpg").string(), "");
  auto record = [&](const std::string& cp, const std::string& name) {
    return Scalar("insert into veltra_files_it.image(cp, nfile, path, stored) values (" +
                  SqlText(cp) + ", " + SqlText(name) + ", " + SqlText((uploads() / name).string()) +
                  ", true) returning id_images::text as v");
  };
  const std::string three = record("41", "three.jpg");
  const std::string empty = record("42", "empty.jpg");
  const std::string gone = record("43", "gone.jpg");

  struct Case {
    const char* name;
    std::string query;
    std::string body;
    std::string content_type;
    std::string received;  // by the path procedure
  };
  const Case kCases[] = {
      {"three bytes", "cp=41&id_images=" + three + "&lucp=7", "AA0K",
       "application/json; charset=ASCII", "41|" + three + "|7"},
      {"a file of zero bytes", "cp=42&id_images=" + empty + "&lucp=7", std::string(kDefaultBody),
       "text/html; charset=utf-8", "42|" + empty + "|7"},
      {"a file that is not on disk", "cp=43&id_images=" + gone + "&lucp=7",
       std::string(kDefaultBody), "text/html; charset=utf-8", "43|" + gone + "|7"},
      {"no such record", "cp=41&id_images=999999&lucp=7", std::string(kDefaultBody),
       "text/html; charset=utf-8", "41|999999|7"},
      {"field names in other cases", "CP=41&Id_Images=" + three + "&lucp=7",
       std::string(kDefaultBody), "text/html; charset=utf-8", "||7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = Send(4, RawRequest("GET", "/?" + c.query));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.Header("Content-Type"), c.content_type);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(CallsTo("_9702_images_path_for_per_with_file_name").back(), c.received);
  }
}

// ---- Listener 6 ------------------------------------------------------------------------

TEST_F(ServiceOverDatabase, GatewayAnswersTypedRowsAndPassesTheCleanedParameters) {
  const auto answer = Send(6, RawMultipart({{"API", std::nullopt, "files_it_typed", ""},
                                            {"API", std::nullopt, "ignored", ""},
                                            {"Sp_params", std::nullopt, "'x'", ""},
                                            {"Sp_params", std::nullopt, "'a'=\r\n,'b=c'=\r\n", ""},
                                            {"Login_User_Token", std::nullopt, "tok-6", ""},
                                            {"Login_User_cp", std::nullopt, "42", ""}}));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer.body,
            "[\r\n"
            "\r\n{\r\n"
            "\"id\": 7\r\n"
            ", \"name\": \"a\\\"b\\\\c\\/d\\r\\n\\t\xD8\xB9\xD9\x84\xDB\x8C\"\r\n"
            ", \"amount\": 12.5\r\n"
            ", \"active\": true\r\n"
            ", \"day\": \"2024/03/05\"\r\n"
            ", \"at\": \"2024/03/05 07:08:09\"\r\n"
            ", \"midnight\": \"2024/03/05\"\r\n"
            ", \"guid\": \"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11\"\r\n"
            ", \"blob\": \"\"\r\n"
            "}\r\n"
            ", \r\n{\r\n"
            "\"id\": 0\r\n"
            ", \"name\": \"\"\r\n"
            ", \"amount\": 0\r\n"
            ", \"active\": false\r\n"
            ", \"day\": \"\"\r\n"
            ", \"at\": \"2024/03/06 23:59:58\"\r\n"
            ", \"midnight\": \"2024/03/06\"\r\n"
            ", \"guid\": \"\"\r\n"
            ", \"blob\": \"\"\r\n"
            "}\r\n"
            "\r\n]");
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(answer.body, ec);
  ASSERT_FALSE(ec) << "not valid JSON";
  EXPECT_EQ(parsed.as_array().at(0).at("name").as_string(),
            "a\"b\\c/d\r\n\t\xD8\xB9\xD9\x84\xDB\x8C");
  EXPECT_EQ(DispatcherCalls("files_it_typed"),
            std::vector<std::string>{"files_it_typed|'a','b=c'|tok-6|42"});
}

TEST_F(ServiceOverDatabase, GatewayFixedAnswersStoreNothing) {
  struct Case {
    const char* name;
    std::string request;
    std::string body;
    std::string content_type;
    std::string cors;
    std::size_t dispatcher_calls;
  };
  const Case kCases[] = {
      {"get", RawRequest("GET", "/?API=files_it_typed"), std::string(kUnknownRequest),
       "text/html; charset=utf-8", "", 0},
      {"post without API", RawFormPost("Sp_params='1'&Login_User_cp=3"),
       std::string(kMissingApiAnswer), "application/json; charset=UTF-8", "*", 0},
      {"1412 without a row",
       RawMultipart({{"API", std::nullopt, "1412", ""},
                     {"Sp_params", std::nullopt, "'norow'", ""},
                     {"File_Data", "x.jpg", "abc", ""}}),
       "[\r\n\r\n]", "application/json; charset=UTF-8", "*", 1},
      {"1412 whose row has no nfile",
       RawMultipart({{"API", std::nullopt, "1412", ""},
                     {"Sp_params", std::nullopt, "'nofile'", ""},
                     {"File_Data", "x.jpg", "abc", ""}}),
       "[\r\n\r\n{\r\n\"id_images\": 0\r\n, \"cp\": \"nofile\"\r\n}\r\n\r\n]",
       "application/json; charset=UTF-8", "*", 1},
      {"another request naming a file",
       RawMultipart({{"API", std::nullopt, "files_it_file", ""},
                     {"Sp_params", std::nullopt, "'77'", ""},
                     {"File_Data", "x.jpg", "abc", ""}}),
       "[\r\n\r\n{\r\n\"id_images\": 5\r\n, \"cp\": \"77\"\r\n, \"nfile\": "
       "\"kept.jpg\"\r\n}\r\n\r\n]",
       "application/json; charset=UTF-8", "*", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = CallsTo("_exec_proc").size();
    const auto answer = Send(6, c.request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.Header("Content-Type"), c.content_type);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), c.cors);
    EXPECT_EQ(CallsTo("_exec_proc").size() - before, c.dispatcher_calls);
  }
  EXPECT_EQ(FilesBelow(my_files()), std::vector<std::string>{});
  EXPECT_EQ(DispatcherCalls("1413"), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, UploadFiledInThePersonsBucketAndConfirmed) {
  struct Case {
    const char* name;
    std::string cp;
    std::string nfile;  // as the database names it
    fs::path stored;    // under MyFiles_Path
  };
  const Case kCases[] = {
      {"seven digits", "1234567", "x.jpg",
       fs::path("1230000-1239999") / "1234500-1234599" / "1234567" / "x.jpg"},
      {"negative", "-5", "n.png", fs::path("0-9999") / "0-99" / "-5" / "n.png"},
      {"name with folders", "8", "..\\..\\up/evil.jpg",
       fs::path("0-9999") / "0-99" / "8" / "evil.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = UploadBytes(70000, c.cp.back());
    const auto answer =
        Send(6, RawMultipart({{"API", std::nullopt, "1412", ""},
                              {"Sp_params", std::nullopt, QuotedValueList({c.cp, c.nfile}), ""},
                              {"Login_User_Token", std::nullopt, "tok-1412", ""},
                              {"Login_User_cp", std::nullopt, "9", ""},
                              {"File_Data", "original.bin", bytes, ""}}));
    const std::string id = Scalar(
        "select max(id_images)::text as v from veltra_files_it.image "
        "where app = current_setting('application_name') and cp = " +
        SqlText(c.cp));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(
        answer.body,
        "{\"Data\":[{\"s_result\":\"1\",\"s_message\":\"stored\",\"s_param\":\"" + id + "\"}]}");
    EXPECT_EQ(ReadBytes(my_files() / c.stored), bytes);
    EXPECT_EQ(DispatcherCalls("1413").back(), "1413|'" + c.cp + "','" + id + "'|tok-1412|9");
    EXPECT_EQ(Scalar("select stored::text as v from veltra_files_it.image where id_images = " + id),
              "true");
  }
  EXPECT_EQ(FilesBelow(my_files()).size(), std::size(kCases));
  EXPECT_EQ(NewBoxes(), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, GatewayErrorsAreValidJsonAndWriteNothing) {
  struct Case {
    const char* name;
    std::string request;
    std::string message_part;  // found in the error's message
  };
  const Case kCases[] = {
      {"the dispatcher raises", RawFormPost("API=files_it_fail&Sp_params=%27it%27"),
       "refused \"'it'\" at C:\\files"},
      {"1412 without File_Data",
       RawMultipart(
           {{"API", std::nullopt, "1412", ""}, {"Sp_params", std::nullopt, "'61','a.jpg'", ""}}),
       "File_Data"},
      {"1412 named a folder, not a file",
       RawMultipart({{"API", std::nullopt, "1412", ""},
                     {"Sp_params", std::nullopt, "'62','sub\\..'", ""},
                     {"File_Data", "a.jpg", "abc", ""}}),
       ".."},
      {"1412 for a person code that is not a number",
       RawMultipart({{"API", std::nullopt, "1412", ""},
                     {"Sp_params", std::nullopt, "'6x','a.jpg'", ""},
                     {"File_Data", "a.jpg", "abc", ""}}),
       "6x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = Send(6, c.request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(answer.body, ec);
    ASSERT_FALSE(ec) << "not valid JSON: " << answer.body;
    ASSERT_TRUE(parsed.is_object()) << answer.body;
    const std::string message(parsed.at("Error").as_string());
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
  EXPECT_EQ(FilesBelow(my_files()), std::vector<std::string>{});
  EXPECT_EQ(DispatcherCalls("1413"), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, WithoutAUsableFileRootTheUploadIsRefusedAndNothingWritten) {
  const std::string absent = (files_.path() / "absent").string();
  struct Case {
    const char* name;
    std::string root;
    std::vector<std::string> notices;
  };
  const Case kCases[] = {
      {"root folder missing",
       absent,
       {" not DirectoryExists  MyFiles_Path   " + absent,
        ":( There is  no folder \n\r\n\r" + absent + kFolderSeparator + "0-9999" +
            kFolderSeparator + "0-99" + kFolderSeparator + "71",
        "not DirectoryExists\n\r"}},
      {"root too short",
       "C:\\",
#ifndef _WIN32  // on Windows that folder exists
       {" not DirectoryExists  MyFiles_Path   C:\\",
#else
       {
#endif
        "): Set Config File a valid path for main root  ", "not DirectoryExists\n\r"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    settings_.MyFiles_Path = c.root;
    const auto before = NewBoxes().size();
    const auto answer = Send(6, RawMultipart({{"API", std::nullopt, "1412", ""},
                                              {"Sp_params", std::nullopt, "'71','a.jpg'", ""},
                                              {"File_Data", "a.jpg", "abc", ""}}));
    EXPECT_EQ(answer.status, 200);
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(answer.body, ec);
    ASSERT_FALSE(ec) << "not valid JSON: " << answer.body;
    EXPECT_TRUE(parsed.as_object().contains("Error")) << answer.body;
    const auto boxes = NewBoxes();
    EXPECT_EQ(
        std::vector<std::string>(boxes.begin() + static_cast<std::ptrdiff_t>(before), boxes.end()),
        c.notices);
  }
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_EQ(FilesBelow(files_.path()), std::vector<std::string>{});
  EXPECT_EQ(DispatcherCalls("1413"), std::vector<std::string>{});
}

TEST_F(ServiceOverDatabase, ConcurrentGatewayUploadsToOneBucketLoseNothing) {
  // Twelve persons of one level-2 bucket: the shared folders are made by whichever request
  // comes first.
  constexpr int kPersons = 12;
  auto bytes_of = [](int i) { return UploadBytes(30000 + 7 * i, char('A' + i)); };
  std::vector<std::thread> threads;
  std::atomic<int> confirmed{0};
  for (int i = 0; i < kPersons; ++i) {
    threads.emplace_back([&, i] {
      const auto a =
          Fetch(Port(6), RawMultipart({{"API", std::nullopt, "1412", ""},
                                          {"Sp_params", std::nullopt,
                                           "'" + std::to_string(4500 + i) + "','f.dat'", ""},
                                          {"File_Data", "f.dat", bytes_of(i), ""}}));
      if (a.body.find("\"s_result\":\"1\"") != std::string::npos) ++confirmed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(confirmed, kPersons);
  for (int i = 0; i < kPersons; ++i) {
    const std::string cp = std::to_string(4500 + i);
    EXPECT_EQ(ReadBytes(my_files() / "0-9999" / "4500-4599" / cp / "f.dat"), bytes_of(i)) << cp;
  }
  EXPECT_EQ(DispatcherCalls("1413").size(), static_cast<std::size_t>(kPersons));
  EXPECT_EQ(Scalar("select count(*)::text as v from veltra_files_it.image "
                   "where app = current_setting('application_name') and stored"),
            std::to_string(kPersons));
  EXPECT_EQ(NewBoxes(), std::vector<std::string>{});
}

// ---- Listener 7 ------------------------------------------------------------------------

TEST_F(ServiceOverDatabase, LinksResolvedThroughRequest1415) {
  const std::string bytes = UploadBytes(150000);
  WriteBytes((uploads() / "report.pdf").string(), bytes);
  WriteBytes((uploads() / "data.qqz").string(), "qqz\r\n");
  const std::string& app = app_;
  auto link = [&](const std::string& name, const std::string& result, const std::string& path) {
    const std::string l = app + "-" + name;
    Scalar("insert into veltra_files_it.link values (" + SqlText(l) + ", " + SqlText(result) +
           ", " + SqlText(path) + ") returning link as v");
    return l;
  };
  const std::string pdf = link("pdf", "1", "  " + (uploads() / "report.pdf").string() + "\r\n");
  const std::string odd = link("odd", "2", (uploads() / "data.qqz").string());
  const std::string refused = link("refused", "0", (uploads() / "report.pdf").string());
  const std::string negative = link("negative", "-1", (uploads() / "report.pdf").string());
  const std::string blank = link("blank", "1", "   ");
  const std::string gone = link("gone", "1", (uploads() / "gone.pdf").string());
  const std::string escaped = link("a%20b", "1", (uploads() / "report.pdf").string());
  const std::string quoted = link("it's", "1", (uploads() / "data.qqz").string());

  struct Case {
    const char* name;
    std::string target;
    std::string received;  // parameter 2 of request 1415
    std::string body;
    std::string content_type;
    std::string cors;
  };
  const std::string kHtml = "text/html; charset=utf-8";
  const std::string invalid(kInvalidLinkAnswer), missing(kLinkFileMissingAnswer);
  const Case kCases[] = {
      {"pdf", "/" + pdf, "'" + pdf + "'", bytes, "application/pdf", "*"},
      {"query string is not part of the link", "/" + pdf + "?x=1", "'" + pdf + "'", bytes,
       "application/pdf", "*"},
      {"unknown extension", "/" + odd, "'" + odd + "'", "qqz\r\n", "application/octet-stream", "*"},
      {"escape reaches the database unresolved", "/" + escaped, "'" + escaped + "'", bytes,
       "application/pdf", "*"},
      {"quote inside the link is doubled", "/" + quoted, "'" + app + "-it''s'", "qqz\r\n",
       "application/octet-stream", "*"},
      {"result 0", "/" + refused, "'" + refused + "'", invalid, kHtml, ""},
      {"negative result", "/" + negative, "'" + negative + "'", invalid, kHtml, ""},
      {"unknown link", "/" + app + "-nothing", "'" + app + "-nothing'", invalid, kHtml, ""},
      {"blank path", "/" + blank, "'" + blank + "'", invalid, kHtml, ""},
      {"file not on disk", "/" + gone, "'" + gone + "'", missing, kHtml, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = Send(7, RawRequest("GET", c.target));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.Header("Content-Type"), c.content_type);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), c.cors);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(DispatcherCalls("1415").back(), "1415|" + c.received + "|0|0");
  }
}

}  // namespace
}  // namespace veltra::testing
