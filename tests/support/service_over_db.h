// All seven listeners as the daemon wires them (the handlers of app/listener_wiring in the
// real HttpListener objects of a ServiceHost, listener 5 stopping and starting listener 1
// through it), in front of the gateway over ODBC against the private PostgreSQL cluster of
// scripts/test. The test procedures of tests/db/sql/04_files_procedures.sql live in the
// schema veltra_files_it, which this process puts first in its search_path; they record what
// they receive in call_log, under this process's application name.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/listener_wiring.h"
#include "files/file_store.h"
#include "listener_set/service_host.h"
#include "tests/files/files_test_support.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_database.h"

namespace veltra::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// psqlODBC connects through libpq, which takes the session's name from PGAPPNAME and its
// options from PGOPTIONS: the name tells this test's rows from those of other tests (here and
// in processes running beside it), the search path lets it see the file-service test
// procedures. Called once per test, before any connection of that test is made.
inline std::string NewAppName() {
  static int tests = 0;
  std::string n = "veltra-files-it-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  "-" + std::to_string(++tests);
  SetEnv("PGAPPNAME", n);
  SetEnv("PGOPTIONS", "-c search_path=veltra_files_it,public");
  return n;
}

inline std::string RawMultipart(const std::vector<FormPart>& parts) {
  return RawRequest(
      "POST", "/", MultipartBody(parts),
      std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n");
}

inline std::string RawFormPost(const std::string& body, const std::string& target = "/") {
  return RawRequest("POST", target, body, "Content-Type: application/x-www-form-urlencoded\r\n");
}

// A text as SQL sees it between single quotes.
inline std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

class ServiceOverDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabaseIsSet());
    app_ = NewAppName();

    WriteSelfSignedCertificate(exe_.path() / "MySSL");
    settings_.ExeFolder = exe_.Text() + kFolderSeparator;
    settings_.ProviderName = "PostgreSQL";
    const db::ConnectionSettings database = TestDatabaseSettings();
    settings_.DataBase_Server = database.server;
    settings_.Database_Name = database.database;
    settings_.DataBase_Username = database.user;
    settings_.DataBase_Password = database.password;
    settings_.Coding_Mode = 2;
    settings_.MyFiles_Path = my_files().string();
    std::filesystem::create_directory(my_files());
    std::filesystem::create_directory(uploads());

    parts_ = std::make_unique<ServiceParts>(settings_, console_, clock_);
    host_ = std::make_unique<ServiceHost>(settings_, console_, clock_,
                                          [this] { return parts_->Gateway().ServerDate(); });
    parts_->port_control = host_.get();
    const auto handlers = MakeListenerHandlers(*parts_);
    for (int n = 0; n < kListenerCount; ++n) host_->SetHandler(n + 1, handlers[n]);
    // A port found free may be taken by another process before the listener binds it; then
    // the set is started again on other ports.
    ActionResult started = ActionResult::kFailed;
    for (int attempt = 0; attempt < 5 && started != ActionResult::kStarted; ++attempt) {
      host_->StopAll();
      const auto ports = FreeLoopbackPorts<kListenerCount>();
      for (int n = 0; n < kListenerCount; ++n) settings_.Port[n] = std::to_string(ports[n]);
      host_->Bind(ports);
      started = host_->StartStop();
    }
    ASSERT_EQ(started, ActionResult::kStarted)
        << (console_.Boxes().empty() ? std::string() : console_.Boxes().back());
    boxes_at_start_ = console_.Boxes().size();

    // Listener 3's procedures file uploads under this folder.
    ASSERT_EQ(
        Scalar("insert into veltra_files_it.root(root) values (" + SqlText(uploads().string()) +
               ") on conflict (app) do update set root = excluded.root returning root as v"),
        uploads().string());
  }

  void TearDown() override {
    if (host_) host_->StopAll();
  }

  std::filesystem::path my_files() const { return files_.path() / "MyFiles"; }
  std::filesystem::path uploads() const { return files_.path() / "uploads"; }
  // Message boxes shown since the listeners started.
  std::vector<std::string> NewBoxes() const {
    auto boxes = console_.Boxes();
    return {boxes.begin() + static_cast<std::ptrdiff_t>(boxes_at_start_), boxes.end()};
  }
  std::uint16_t Port(int listener) const { return host_->ListenerPort(listener); }
  Answer Send(int listener, const std::string& raw) { return Fetch(Port(listener), raw); }

  // Column v of the first row of `sql` ("" when there is none); run through the gateway, so
  // on a connection of this process.
  std::string Scalar(const std::string& sql) {
    const auto envelope = boost::json::parse(parts_->Gateway().QueryEnvelope(sql));
    const auto& rows = envelope.at("Data").as_array();
    if (rows.empty()) return {};
    std::string value(rows.at(0).at("v").as_string());
    return value == " " ? std::string() : value;
  }

  // The arguments every call of `procname` made by this process received, one "a|b|c" text
  // per call in call order (NULL written as NULL).
  std::vector<std::string> CallsTo(const std::string& procname) {
    const auto envelope = boost::json::parse(parts_->Gateway().QueryEnvelope(
        "select array_to_string(args, '|', 'NULL') as v from call_log where procname = " +
        SqlText(procname) + " and app = current_setting('application_name') order by id"));
    std::vector<std::string> calls;
    for (const auto& row : envelope.at("Data").as_array()) {
      std::string value(row.at("v").as_string());
      calls.push_back(value == " " ? std::string() : value);
    }
    return calls;
  }

  // Calls of the dispatcher for request `id` only.
  std::vector<std::string> DispatcherCalls(const std::string& id) {
    std::vector<std::string> out;
    for (auto& call : CallsTo("_exec_proc")) {
      if (call.rfind(id + "|", 0) == 0) out.push_back(call);
    }
    return out;
  }

  std::string app_;  // the application name of this test's connections
  TempFolder exe_;
  TempFolder files_;
  TServiceSettings settings_;
  RecordingConsole console_;
  FakeClock clock_{{2026, 12, 11, 10, 15, 2, 0}};
  std::unique_ptr<ServiceParts> parts_;
  std::unique_ptr<ServiceHost> host_;
  std::size_t boxes_at_start_ = 0;
};

}  // namespace veltra::testing
