// veltra-web-serviced --check-database against a database of this test's own, made from the
// same scripts as the test database (tests/db/sql), so dropping and changing procedures there
// disturbs no other test. Also: every procedure name the service uses is in the checked list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "app/check_database.h"
#include "config/startup.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"

namespace veltra {
namespace {

using testing::Env;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every string literal in src/ that names a procedure the way the service's names go.
TEST(ServiceProcedures, ListEveryProcedureNameUsedInTheSources) {
  std::set<std::string> listed;
  for (const auto& use : ServiceProcedures()) listed.insert(use.name);
  const std::regex literal("\"((_|sp_|SP_)[A-Za-z0-9_]+(;1)?)\"");
  // Field names and log texts that look like procedure names, the suffixes of a
  // histogram's samples in /metrics, and of the shadow report's Base64 bodies.
  const std::set<std::string> not_procedures = {"sp_param", "sp_params", "Sp_params",
                                                "sp_doc_file_insert_2701_string",
                                                "sp_doc_file_update_2703_string",
                                                "_bucket", "_sum", "_count", "_base64"};
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(VELTRA_SOURCE_DIR) / "src")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
    if (entry.path().filename() == "check_database.cpp") continue;
    const std::string text = ReadAll(entry.path());
    for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
      const std::string name = (*m)[1];
      if (not_procedures.count(name)) continue;
      ++seen;
      EXPECT_TRUE(listed.count(name)) << name << " (" << entry.path() << ") is not checked";
    }
  }
  EXPECT_GT(seen, 30);
}

class CheckDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::TestDatabaseIsSet());
    // The database takes its name from the test's own folder, unique across processes.
    temp_ = std::make_unique<veltra::testing::TempFolder>("veltra-check-");
    dir_ = temp_->path();
    database_ = "veltra_check_";
    for (char c : dir_.filename().string()) {
      database_ += std::isalnum(static_cast<unsigned char>(c))
                       ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                       : '_';
    }
    ASSERT_EQ(Psql(Env("VELTRA_TEST_PG_DB"), "-c 'create database " + database_ + "'"), 0);
    created_ = true;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(VELTRA_SOURCE_DIR) / "tests" / "db" / "sql")) {
      scripts_.push_back(entry.path());
    }
    std::sort(scripts_.begin(), scripts_.end());
    for (const auto& script : scripts_) {
      ASSERT_EQ(Psql(database_, "-f '" + script.string() + "'"), 0) << script;
    }

    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::copy_file(VELTRA_DAEMON_PATH, dir_ / "veltra-web-serviced");
    std::ofstream ini(dir_ / "config" / "web_service_config.ini", std::ios::binary);
    ini << "[config]\r\nAuto_Start=0\r\nProviderName=PostgreSQL\r\nDataBase_Server="
        << Env("VELTRA_TEST_PG_HOST") << "," << Env("VELTRA_TEST_PG_PORT") << "\r\nDatabase_Name="
        << database_ << "\r\nDataBase_Username=" << Env("VELTRA_TEST_PG_USER")
        << "\r\nDataBase_Password="
        << PasswordShift(Env("VELTRA_TEST_PG_PASSWORD"), ShiftDirection::kHide)
        << "\r\nCoding_Mode=0\r\nMyFiles_Path=" << dir_.string() << "\r\n";
  }

  void TearDown() override {
    if (created_) Psql(Env("VELTRA_TEST_PG_DB"), "-c 'drop database " + database_ + " with (force)'");
    temp_.reset();
  }

  int Psql(const std::string& database, const std::string& args) {
    std::string command = "PGPASSWORD='" + Env("VELTRA_TEST_PG_PASSWORD") + "' psql -X -q -h " +
                          Env("VELTRA_TEST_PG_HOST") + " -p " + Env("VELTRA_TEST_PG_PORT") + " -U " +
                          Env("VELTRA_TEST_PG_USER") + " -d " + database + " -v ON_ERROR_STOP=1 " +
                          args + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  // The daemon's exit code; its output in `output`. The file procedures live in their own
  // schema, which the clinic's search path would name.
  int Check(std::string& output) {
    std::string command = "cd '" + dir_.string() +
                          "' && PGOPTIONS='-c search_path=veltra_files_it,public' "
                          "./veltra-web-serviced --check-database >out.txt 2>&1";
    int status = std::system(command.c_str());
    output = ReadAll(dir_ / "out.txt");
    std::cout << output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string database_;
  bool created_ = false;
  std::vector<std::filesystem::path> scripts_;
  std::unique_ptr<veltra::testing::TempFolder> temp_;
  std::filesystem::path dir_;
};

TEST_F(CheckDatabaseTest, ReportsEveryProcedureAndExitsByTheOutcome) {
  std::string output;
  EXPECT_EQ(Check(output), 0) << output;
  EXPECT_EQ(output.rfind("Driver: PostgreSQL Unicode (psqlodbcw.so ", 0), 0u) << output;
  EXPECT_NE(output.find("sp_users_login;1: found, 4 parameters, binds 1..2, reads output 3,4: ok"),
            std::string::npos) << output;
  EXPECT_NE(output.find("_9702_images_path_for_per_with_file_name: found, 3 parameters, binds 3 by name: ok"),
            std::string::npos) << output;
  EXPECT_NE(output.find("The database has every procedure the service calls."), std::string::npos);

  ASSERT_EQ(Psql(database_, "-c 'drop function sp_weekly_select'"), 0);
  ASSERT_EQ(Psql(database_, "-c 'drop function sp_users_login' -c \"create function "
                            "sp_users_login(nu text, pw text, OUT message text) as \\$\\$ select "
                            "'x'::text \\$\\$ language sql\""),
            0);
  EXPECT_EQ(Check(output), 1) << output;
  EXPECT_NE(output.find("sp_weekly_select: missing"), std::string::npos) << output;
  EXPECT_NE(output.find("sp_users_login;1: found, 3 parameters, binds 1..2, reads output 3,4 "
                        "(not an output: 4): WRONG"),
            std::string::npos) << output;
  EXPECT_NE(output.find("2 procedure(s) missing or different."), std::string::npos) << output;
  // Nothing was called: the procedures record every call in call_log.
  ASSERT_EQ(Psql(database_, "-c 'select 1/(1 - least(count(*), 1)) from call_log'"), 0)
      << "a procedure was called";

  // A wrong password: the check ends at its one failed login, with the server's one message.
  const auto ini_path = dir_ / "config" / "web_service_config.ini";
  std::string ini = ReadAll(ini_path);
  const auto at = ini.find("DataBase_Password=");
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, ini.find("\r\n", at) - at,
              "DataBase_Password=" + PasswordShift("not the password", ShiftDirection::kHide));
  std::ofstream(ini_path, std::ios::binary) << ini;
  EXPECT_EQ(Check(output), 1) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
  EXPECT_NE(output.find("password authentication failed"), std::string::npos) << output;
}

}  // namespace
}  // namespace veltra
