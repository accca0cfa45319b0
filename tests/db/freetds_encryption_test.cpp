// Encryption through a real driver: Debian's FreeTDS (libtdsodbc through unixODBC) against the
// TDS endpoint of tds_endpoint.h set up as a server with a certificate. The endpoint answers
// PRELOGIN's encryption by [MS-TDS] 2.2.6.5's table and then speaks TLS as that section
// describes, and records what came encrypted. The calls go through the gateway's own
// connection path, so DataBase_CA_File reaches FreeTDS as the service hands it over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "db/odbc_handles.h"
#include "tests/db/tds_endpoint.h"
#include "tests/support/test_certificates.h"

namespace veltra::db {
namespace {

namespace tds = testing::tds;
using tds::ServerEncryption;

// The certificate authority that signed the endpoint's certificate, another one, and the
// endpoint's certificate (for localhost and 127.0.0.1); made once for the process.
struct Authorities {
  testing::PemCertificate signing = testing::MakeCertificate("Clinic Test CA", true);
  testing::PemCertificate other = testing::MakeCertificate("Other Test CA", true);
  testing::PemCertificate server = testing::MakeCertificate("localhost", false, &signing);
};
const Authorities& Certificates() {
  static const Authorities authorities;
  return authorities;
}

class FreeTdsEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteText(folder_.path() / "clinic-ca.pem", Certificates().signing.certificate);
    testing::WriteText(folder_.path() / "other-ca.pem", Certificates().other.certificate);
    endpoint_.Define("sp_ping", {{{"@n", tds::Int()}}, [](const tds::Rpc& rpc) {
                                   tds::Reply r;
                                   r.Columns({{"n", tds::Int()}}).Row({rpc.parameters.at(0).value});
                                   return std::move(r.DoneInProc(1).ReturnStatus(0).DoneProc());
                                 }});
  }

  void Serve(ServerEncryption setting) {
    endpoint_.Encrypt(setting, Certificates().server.certificate, Certificates().server.key);
  }

  // One call of sp_ping over a connection of its own; its answer, or the failure's message.
  std::string Ping(const std::string& encrypt, const std::string& ca_file) {
    ConnectionSettings s;
    s.provider = "FreeTDS";
    s.server = endpoint_.server();
    s.database = "clinic";
    s.user = "web";
    s.password = "secret";
    s.encrypt = encrypt;
    s.ca_file = ca_file.empty() ? "" : (folder_.path() / ca_file).string();
    Call call;
    call.procedure = "sp_ping";
    call.inputs = {Binding::At(1, "7")};
    try {
      CallResult result = MakeUnpooledOdbcDatabase(s)->Run(call);
      if (!result.rows || result.rows->RowCount() != 1) return "no row";
      return "row " + result.rows->Value(0).value_or("NULL");
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  }

  testing::TempFolder folder_{"veltra-tds-ca-"};
  tds::TdsEndpoint endpoint_;
};

// Each answer the endpoint gives, with encryption required by the client (DataBase_Encrypt=yes:
// ENCRYPT_ON) and not (no: ENCRYPT_OFF), and what that encrypts: ENCRYPT_OFF the login alone,
// ENCRYPT_ON and ENCRYPT_REQ everything, ENCRYPT_NOT_SUP nothing, or the end of the connection
// where the table says so. The CA file is the one that signed the endpoint's certificate.
struct AnswerCase {
  const char* name;
  ServerEncryption setting;
  std::string encrypt;
  std::uint8_t asked, answered;
  bool works;
  bool login_in_tls, rest_in_tls;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

const AnswerCase kAnswers[] = {
    {"NoCertificateNotRequired", ServerEncryption::kNotSupported, "no", tds::kEncryptOff,
     tds::kEncryptNotSup, true, false, false},
    {"NoCertificateRequired", ServerEncryption::kNotSupported, "yes", tds::kEncryptOn,
     tds::kEncryptNotSup, false, false, false},
    {"OffNotRequired", ServerEncryption::kOff, "no", tds::kEncryptOff, tds::kEncryptOff, true,
     true, false},
    {"OffRequired", ServerEncryption::kOff, "yes", tds::kEncryptOn, tds::kEncryptOn, true, true,
     true},
    {"ForcedNotRequired", ServerEncryption::kOn, "no", tds::kEncryptOff, tds::kEncryptReq, true,
     true, true},
    {"ForcedRequired", ServerEncryption::kOn, "yes", tds::kEncryptOn, tds::kEncryptOn, true, true,
     true},
};

class FreeTdsAnswerTest : public FreeTdsEncryptionTest,
                          public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FreeTdsAnswerTest, EncryptsWhatTheAnswerSays) {
  const AnswerCase& c = GetParam();
  Serve(c.setting);
  const std::string outcome = Ping(c.encrypt, "clinic-ca.pem");
  const auto negotiations = endpoint_.Negotiations();
  ASSERT_FALSE(negotiations.empty()) << outcome;
  const tds::Negotiation& n = negotiations.front();
  EXPECT_EQ(n.asked, c.asked);
  EXPECT_EQ(n.answered, c.answered);
  if (!c.works) {
    // The endpoint ends the connection after its answer; the driver has nothing to log in to.
    EXPECT_EQ(outcome.rfind("failed: ", 0), 0u) << outcome;
    EXPECT_TRUE(n.terminated);
    EXPECT_TRUE(endpoint_.LoginUsers().empty());
    return;
  }
  EXPECT_EQ(outcome, "row 7");
  EXPECT_FALSE(n.terminated);
  EXPECT_EQ(n.handshake_done, c.answered != tds::kEncryptNotSup);
  EXPECT_EQ(n.login_in_tls, c.login_in_tls);
  // After the login: the catalog's request and the call, at least.
  for (const auto& each : negotiations) {
    EXPECT_GE(each.after_login_in_tls + each.after_login_in_clear, 1);
    EXPECT_EQ(each.after_login_in_tls > 0, c.rest_in_tls);
    EXPECT_EQ(each.after_login_in_clear > 0, !c.rest_in_tls);
  }
  EXPECT_EQ(endpoint_.RpcsOf("sp_ping").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(All, FreeTdsAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// The CA file decides: the one that signed the endpoint's certificate lets the call through,
// another one stops it in the handshake, before the login (and its password) is sent. Without
// one FreeTDS takes any certificate, which is what the start-up warning says.
struct CaCase {
  const char* name;
  std::string ca_file;
  bool works;
};
void PrintTo(const CaCase& c, std::ostream* os) { *os << c.name; }

const CaCase kCaFiles[] = {
    {"SigningCa", "clinic-ca.pem", true},
    {"OtherCa", "other-ca.pem", false},
    {"NoCaFile", "", true},
};

class FreeTdsCaFileTest : public FreeTdsEncryptionTest,
                          public ::testing::WithParamInterface<CaCase> {};

TEST_P(FreeTdsCaFileTest, ChecksTheServersCertificate) {
  const CaCase& c = GetParam();
  Serve(ServerEncryption::kOn);
  const std::string outcome = Ping("yes", c.ca_file);
  const auto negotiations = endpoint_.Negotiations();
  ASSERT_FALSE(negotiations.empty()) << outcome;
  if (c.works) {
    EXPECT_EQ(outcome, "row 7");
    EXPECT_TRUE(negotiations.front().handshake_done);
    EXPECT_EQ(endpoint_.LoginUsers().size(), negotiations.size());
    return;
  }
  // FreeTDS reports the failed handshake as a failed connection: its message, as the driver
  // manager hands it on.
  EXPECT_EQ(outcome.rfind("failed: ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("Unable to connect"), std::string::npos) << outcome;
  EXPECT_FALSE(negotiations.front().handshake_done);
  EXPECT_TRUE(endpoint_.LoginUsers().empty());
  EXPECT_TRUE(endpoint_.Rpcs().empty());
}

INSTANTIATE_TEST_SUITE_P(All, FreeTdsCaFileTest, ::testing::ValuesIn(kCaFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::db
