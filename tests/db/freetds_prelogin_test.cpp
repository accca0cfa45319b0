// FreeTDS itself (the driver the service falls back to) against a loopback listener that
// reads the first message it sends, PRELOGIN ([MS-TDS] 2.2.6.5 PRELOGIN), and closes. The
// message's encryption byte is what each DataBase_Encrypt value makes FreeTDS ask for. "no"
// must ask what the Microsoft drivers ask for it: ENCRYPT_OFF (0), the login encrypted and the
// rest only when the server requires it. FreeTDS's own "off" would ask ENCRYPT_NOT_SUP (2):
// the login, password included, in clear, and refused by a server that forces encryption.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/dialect.h"
#include "db/odbc_handles.h"

namespace veltra::db {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Accepts one connection, reads one TDS packet and answers with the value of its ENCRYPTION
// option (token 1): nullopt when it is not a PRELOGIN message or has none.
std::optional<int> EncryptionAsked(tcp::acceptor& acceptor) {
  tcp::socket socket = acceptor.accept();
  std::vector<unsigned char> header(8);
  net::read(socket, net::buffer(header));
  if (header[0] != 0x12) return std::nullopt;  // PRELOGIN
  const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
  if (length <= header.size()) return std::nullopt;
  std::vector<unsigned char> body(length - header.size());
  net::read(socket, net::buffer(body));
  // Option tokens of five bytes (type, offset, length) up to 0xFF; offsets count from the body.
  for (std::size_t at = 0; at + 5 <= body.size() && body[at] != 0xFF; at += 5) {
    const std::size_t offset = (std::size_t{body[at + 1]} << 8) | body[at + 2];
    if (body[at] == 1 && offset < body.size()) return body[offset];
  }
  return std::nullopt;
}

struct PreloginCase {
  const char* name;
  std::string encrypt;  // DataBase_Encrypt
  int asked;            // 0 ENCRYPT_OFF, 1 ENCRYPT_ON, 2 ENCRYPT_NOT_SUP
};
void PrintTo(const PreloginCase& c, std::ostream* os) { *os << c.name; }

class FreeTdsPreloginTest : public ::testing::TestWithParam<PreloginCase> {};

TEST_P(FreeTdsPreloginTest, AsksForTheEncryptionTheSettingMeans) {
  net::io_context io;
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  auto asked = std::async(std::launch::async, [&] { return EncryptionAsked(acceptor); });

  ConnectionSettings s;
  s.server = "127.0.0.1," + std::to_string(acceptor.local_endpoint().port());
  s.database = "clinic";
  s.user = "web";
  s.password = "secret";
  s.encrypt = GetParam().encrypt;
  OdbcEnvironment env;
  OdbcConnection connection(env);
  // The listener closes after the first message: the login itself fails.
  EXPECT_THROW(connection.Connect(BuildConnectionString("FreeTDS", s)), OdbcError);
  if (asked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    tcp::socket nobody(io);  // FreeTDS never came: the listener is let go with an error
    nobody.connect(acceptor.local_endpoint());
  }
  EXPECT_EQ(asked.get(), GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(All, FreeTdsPreloginTest,
                         ::testing::Values(PreloginCase{"No", "no", 0}, PreloginCase{"Yes", "yes", 1},
                                           PreloginCase{"DriversDefault", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::db
