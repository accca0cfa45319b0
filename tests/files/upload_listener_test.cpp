/*
 * These tests drive UploadListener::Handle through a StoredProcGateway over a FakeDatabase, whose
 * answers are queued with Push and handed out in order. A stored upload makes two calls in
 * sequence. The first asks kPathProc for the destination path, the bytes of the file part are
 * written there, and then kInsertProc is told the stored name. Each test checks that the response
 * comes back untouched, that the written bytes match, and what was recorded for each call.
 * Failures surface as exceptions from Handle, and one test runs uploads from many threads on a
 * database that answers per call.
 */
#include "files/upload_listener.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/console_response_boxes.h"
#include "tests/files/files_test_support.h"
#include "tests/support/recording_console.h"

namespace veltra {
namespace {

using testing::FakeDatabase;
using testing::FormPart;
using testing::OneRow;
using testing::RecordingConsole;
using testing::TempFolder;

// The first call of a stored upload; its row's per_path_with_name column is where the bytes go.
constexpr const char* kPathProc = "_9703_images_path_and_file_name_for_per_new";
// The second call, run only after the bytes are written, given the stored file's name.
constexpr const char* kInsertProc = "_9704_images_insert_from_exe_wb_service";

class UploadListenerTest : public ::testing::Test {
 protected:
  // Handle fills a default-built response, and the tests expect it back unchanged, so Send returns
  // it for ExpectUntouched.
  HttpResponse Send(const HttpRequest& request) {
    HttpResponse response;
    listener_.Handle(request, response);
    return response;
  }
  // FakeDatabase hands out pushed answers in order: the path row answers the first call and the
  // result row the second.
  void AnswerPath(const std::string& path) {
    db_.Push(OneRow({{"per_path_with_name", path}}));
    db_.Push(OneRow({{"s_result", "1"}}));
  }

  // Members are built in declaration order, so boxes_, gateway_ and listener_ bind to objects
  // above them that already exist; moving these lines would hand them unbuilt members.
  TempFolder folder_;
  FakeDatabase db_;
  RecordingConsole console_;
  ConsoleResponseBoxes boxes_{console_};
  db::StoredProcGateway gateway_{db_, boxes_};
  UploadListener listener_{gateway_};
};

// An upload answers the client nothing, whether it stored a file or not: status 200 with no body,
// stream, content type or headers.
void ExpectUntouched(const HttpResponse& response) {
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(response.stream);
  EXPECT_TRUE(response.content_type.empty());
  EXPECT_TRUE(response.headers.empty());
}

TEST_F(UploadListenerTest, StoresTheExactBytesWhereTheDatabaseSaysAndReportsTheName) {
  const std::string bytes = testing::AwkwardBytes();
  const std::string destination = folder_.File("per_15_1.jpg");
  AnswerPath(destination);

  auto response = Send(testing::MultipartPost(
      {{"CP", std::nullopt, "15", ""}, {"image", "photo.jpg", bytes, "image/jpeg"}}));

  ExpectUntouched(response);
  // A byte-for-byte comparison, so any translation or truncation of the written content fails
  // here.
  EXPECT_EQ(testing::ReadBytes(destination), bytes);
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].procedure, kPathProc);
  EXPECT_EQ(calls[0].mode, db::RunMode::kOpen);
  // The first call carries the CP part's value as cp and "1" for both file_name and lucp.
  EXPECT_EQ(calls[0].Named("cp"), "15");
  EXPECT_EQ(calls[0].Named("file_name"), "1");
  EXPECT_EQ(calls[0].Named("lucp"), "1");
  EXPECT_EQ(calls[1].procedure, kInsertProc);
  EXPECT_EQ(calls[1].Named("cp"), "15");
  // nfile is the last path component of the answered destination: folder_.File("per_15_1.jpg")
  // gives "per_15_1.jpg".
  EXPECT_EQ(calls[1].Named("nfile"), "per_15_1.jpg");
  EXPECT_EQ(calls[1].Named("pfile"), "");
  EXPECT_EQ(calls[1].Named("cfile"), "");
  EXPECT_EQ(calls[1].Named("lucp"), "0");
  // Exactly five inputs, cp, nfile, pfile, cfile and lucp, so an added parameter fails here.
  ASSERT_EQ(calls[1].inputs.size(), 5u);
}

TEST_F(UploadListenerTest, RequestsWithoutAFilePartStoreNothingAndCallNothing) {
  struct Case {
    const char* name;
    HttpRequest request;
  };
  // Each case lacks a usable file part: an empty file field, value parts only, a form-encoded
  // body, a GET, and multipart whose boundary is missing.
  const Case kCases[] = {
      {"file field left empty",
       testing::MultipartPost({{"CP", std::nullopt, "15", ""}, {"image", "", "", ""}})},
      {"value parts only", testing::MultipartPost({{"CP", std::nullopt, "15", ""}})},
      {"form-encoded post", testing::FormPost("CP=15&image=abc")},
      {"get", testing::Get("/", "CP=15")},
      {"multipart without boundary", [] {
         auto r = testing::MultipartPost({{"image", "a.jpg", "x", ""}});
         // Replacing the headers drops the boundary parameter, so the body cannot be split into
         // parts.
         r.headers = {{"Content-Type", "multipart/form-data"}};
         return r;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectUntouched(Send(c.request));
  }
  // Checked once after all cases: none of them reached the database or wrote a file.
  EXPECT_TRUE(db_.Calls().empty());
  EXPECT_TRUE(testing::FilesBelow(folder_.path()).empty());
}

TEST_F(UploadListenerTest, OnlyTheLastFilePartIsStored) {
  const std::string destination = folder_.File("kept.bin");
  AnswerPath(destination);
  // Two file parts around the CP part; only "second file" may land at the destination, and only
  // one pair of calls may be made.
  Send(testing::MultipartPost({{"first", "a.bin", "first file", ""},
                               {"CP", std::nullopt, "7", ""},
                               {"second", "b.bin", "second file", ""}}));
  EXPECT_EQ(testing::ReadBytes(destination), "second file");
  EXPECT_EQ(db_.Calls().size(), 2u);
}

TEST_F(UploadListenerTest, PersonCodeIsTheLastPartNamedExactlyCP) {
  struct Case {
    const char* name;
    std::vector<FormPart> values;
    std::string expected_cp;
  };
  const Case kCases[] = {
      {"lower-case cp is not the code", {{"cp", std::nullopt, "15", ""}}, ""},
      {"no code at all", {}, ""},
      {"the last CP counts", {{"CP", std::nullopt, "1", ""}, {"CP", std::nullopt, "2", ""}}, "2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, gateway and listener, so recorded calls never mix between
    // cases; only the console is shared.
    FakeDatabase db;
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    UploadListener listener(gateway);
    db.Push(OneRow({{"per_path_with_name", folder_.File("p.jpg")}}));
    db.Push(OneRow({{"s_result", "1"}}));
    auto parts = c.values;
    // The file part goes after the value parts, so every case stores a file and both calls happen.
    parts.push_back({"file", "p.jpg", "bytes", ""});
    HttpResponse response;
    listener.Handle(testing::MultipartPost(parts), response);
    auto calls = db.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Named("cp"), c.expected_cp);
    EXPECT_EQ(calls[1].Named("cp"), c.expected_cp);
  }
}

TEST_F(UploadListenerTest, AnEmptyDestinationStoresNothingAndSkipsTheSecondCall) {
  // A null path column makes the listener write nothing and skip the insert procedure, leaving one
  // recorded call.
  db_.Push(OneRow({{"per_path_with_name", std::nullopt}}));
  ExpectUntouched(Send(testing::MultipartPost({{"f", "a.jpg", "x", ""}})));
  EXPECT_EQ(db_.Calls().size(), 1u);
  EXPECT_TRUE(testing::FilesBelow(folder_.path()).empty());
}

TEST_F(UploadListenerTest, AnExistingFileIsReplaced) {
  const std::string destination = folder_.File("old.jpg");
  // The old content is longer than "new", so a write that kept the old length would leave trailing
  // bytes and fail the comparison.
  testing::WriteBytes(destination, "an older and longer content");
  AnswerPath(destination);
  Send(testing::MultipartPost({{"f", "new.jpg", "new", ""}}));
  EXPECT_EQ(testing::ReadBytes(destination), "new");
}

TEST_F(UploadListenerTest, FailuresEscapeAsTheErrorAnswer) {
  struct Case {
    const char* name;
    std::vector<testing::ScriptedAnswer> answers;
    std::string message_part;
  };
  // A path under a folder that does not exist, so opening it for writing fails and the message
  // must name the path.
  const std::string missing_folder = folder_.File("no_such_folder/x.jpg");
  const Case kCases[] = {
      {"database fails on the path", {testing::Failure("connection refused")},
       "connection refused"},
      {"folder of the path missing", {OneRow({{"per_path_with_name", missing_folder}})},
       missing_folder},
      {"second call fails",
       {OneRow({{"per_path_with_name", folder_.File("y.jpg")}}), testing::Failure("insert failed")},
       "insert failed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    for (const auto& a : c.answers) db.Push(a);
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    UploadListener listener(gateway);
    HttpResponse response;
    try {
      listener.Handle(testing::MultipartPost({{"f", "a.jpg", "x", ""}}), response);
      // Reached only if Handle returned normally; every case must throw.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // A file stored before a failing second call stays.
  EXPECT_EQ(testing::ReadBytes(folder_.File("y.jpg")), "x");
}

TEST_F(UploadListenerTest, ConcurrentUploadsForDifferentPersonsLoseNothing) {
  constexpr int kPersons = 16;
  // RespondingDatabase answers from the call itself rather than from a queue, so each thread gets
  // the path for its own cp whatever the arrival order; cp "3" gets per_3.bin.
  testing::RespondingDatabase db([&](const testing::RecordedCall& call) {
    if (call.procedure == kPathProc) {
      return OneRow({{"per_path_with_name", folder_.File("per_" + call.Named("cp") + ".bin")}});
    }
    return OneRow({{"s_result", "1"}});
  });
  ConsoleResponseBoxes boxes{console_};
  db::StoredProcGateway gateway(db, boxes);
  UploadListener listener(gateway);
  auto content = [](int person) {
    // Lengths differ per person (1037 bytes of AwkwardBytes for person 1, 1592 for person 16), and
    // the tail names the person, so crossed or cut writes show as mismatches.
    return testing::AwkwardBytes(1000 + person * 37) + "person " + std::to_string(person);
  };
  std::vector<std::thread> threads;
  for (int person = 1; person <= kPersons; ++person) {
    // person is captured by value because the loop variable moves on before the threads run.
    threads.emplace_back([&, person] {
      HttpResponse response;
      listener.Handle(testing::MultipartPost({{"CP", std::nullopt, std::to_string(person), ""},
                                              {"f", "x.bin", content(person), ""}}),
                      response);
    });
  }
  for (auto& t : threads) t.join();
  for (int person = 1; person <= kPersons; ++person) {
    EXPECT_EQ(testing::ReadBytes(folder_.File("per_" + std::to_string(person) + ".bin")),
              content(person))
        << "person " << person;
  }
  // Two calls per upload: 32 for 16 persons.
  EXPECT_EQ(db.Calls().size(), 2u * kPersons);
}

}  // namespace
}  // namespace veltra
