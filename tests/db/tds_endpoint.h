// A SQL Server stand-in for tests: a loopback listener that speaks enough of Microsoft's
// Tabular Data Stream protocol ([MS-TDS], version 7.4) for a real client driver (FreeTDS
// through unixODBC) to log in, call procedures and read their answers. It serves answers the
// test scripts per procedure and records what the driver sent: each RPC's procedure name and
// its parameters as declared on the wire (type, length) with their values.
//
// What it implements, and where [MS-TDS] describes it:
// - packets and their header: 2.2.3.1; PRELOGIN and its answer: 2.2.6.5, the ENCRYPTION
//   answer by the table there from the client's value and the endpoint's setting (a server
//   without a certificate by default); then TLS as 2.2.6.5 and 3.3.5 describe it: the
//   handshake carried in PRELOGIN packets, then TLS records alone on the link, for the login
//   only or for the whole connection (TLS 1.2 at most, as SQL Server before TDS 8);
// - LOGIN7: 2.2.6.4, answered with ENVCHANGE 2.2.7.9, LOGINACK 2.2.7.14 and DONE 2.2.7.6;
// - SQL batches 2.2.6.7 and RPC requests 2.2.6.6, both behind ALL_HEADERS 2.2.5.3;
// - tokens COLMETADATA 2.2.7.4, ROW 2.2.7.19, RETURNSTATUS 2.2.7.17, RETURNVALUE 2.2.7.18,
//   ERROR 2.2.7.10, INFO 2.2.7.13, DONE / DONEPROC / DONEINPROC 2.2.7.6 to 2.2.7.8;
// - ATTENTION 2.2.1.7, acknowledged by a DONE with the DONE_ATTN status (2.2.7.6).
// - The catalog procedure a driver calls for SQLProcedureColumns, sp_sproc_columns, answered
//   with the result set Microsoft documents for it ("sp_sproc_columns (Transact-SQL)") from the
//   parameters a test declares for each procedure.
#pragma once

#include <boost/asio.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace veltra::testing::tds {

// The server types the stand-in writes (columns, return values) and declares in its catalog.
enum class Type { kNVarChar, kNVarCharMax, kVarChar, kVarCharMax, kInt, kSmallInt, kTinyInt, kDecimal, kMoney, kDateTime };

struct TypeInfo {
  Type type = Type::kNVarChar;
  std::uint16_t length = 50;  // characters of nvarchar(n) / varchar(n)
  std::uint8_t precision = 18, scale = 0;  // decimal(p,s)
};
inline TypeInfo NVarChar(std::uint16_t n) { return {Type::kNVarChar, n}; }
inline TypeInfo NVarCharMax() { return {Type::kNVarCharMax, 0}; }
inline TypeInfo VarChar(std::uint16_t n) { return {Type::kVarChar, n}; }
inline TypeInfo VarCharMax() { return {Type::kVarCharMax, 0}; }
inline TypeInfo Int() { return {Type::kInt}; }
inline TypeInfo SmallInt() { return {Type::kSmallInt}; }
inline TypeInfo TinyInt() { return {Type::kTinyInt}; }
inline TypeInfo Decimal(std::uint8_t p, std::uint8_t s) { return {Type::kDecimal, 0, p, s}; }
inline TypeInfo Money() { return {Type::kMoney}; }
inline TypeInfo DateTime() { return {Type::kDateTime}; }

// A value as text: numbers in decimal ("-0.25"), date-times as "yyyy-mm-dd hh:mm:ss.fff";
// nullopt is NULL.
using Value = std::optional<std::string>;

struct Column {
  std::string name;
  TypeInfo type;
};

struct RpcParameter;

// The ENCRYPTION values of PRELOGIN ([MS-TDS] 2.2.6.5).
inline constexpr std::uint8_t kEncryptOff = 0x00, kEncryptOn = 0x01, kEncryptNotSup = 0x02,
                              kEncryptReq = 0x03;

// How the server is set up for encryption, the columns of [MS-TDS] 2.2.6.5's table: no
// certificate (ENCRYPT_NOT_SUP), a certificate with encryption at the client's choice
// (ENCRYPT_OFF), or encryption forced (ENCRYPT_ON).
enum class ServerEncryption { kNotSupported, kOff, kOn };

// What happened to encryption on one connection.
struct Negotiation {
  std::uint8_t asked = 0;       // the client's ENCRYPTION value
  std::uint8_t answered = 0;    // the endpoint's
  bool terminated = false;      // the endpoint closed after its answer, as the table says
  bool handshake_done = false;  // a TLS handshake completed
  bool login_in_tls = false;    // LOGIN7 came inside TLS
  int after_login_in_tls = 0;   // messages after LOGIN7 that came inside TLS
  int after_login_in_clear = 0; // and in clear
};

// The tokens of one answer, in the order they are added ([MS-TDS] 2.2.7).
class Reply {
 public:
  Reply& Columns(std::vector<Column> columns);          // COLMETADATA
  Reply& Row(const std::vector<Value>& values);         // ROW, in the last Columns' types
  Reply& DoneInProc(std::uint64_t rows);                 // the end of one statement's rows
  Reply& ReturnStatus(std::int32_t status);              // RETURNSTATUS
  Reply& ReturnValue(std::uint16_t ordinal, const std::string& name, TypeInfo type,
                     const Value& value);                // RETURNVALUE of an output parameter
  // RETURNVALUE of an nvarchar output parameter as SQL Server sends it back: in the type the
  // client declared for it in the RPC, so a value longer than that is cut to it.
  Reply& ReturnValueAsDeclared(std::uint16_t ordinal, const RpcParameter& declared,
                               const Value& value);
  // ERROR (class 11 and above) or INFO: the procedure the message was raised in and its line.
  Reply& Error(std::int32_t number, std::uint8_t cls, const std::string& text,
               const std::string& procedure, std::int32_t line);
  Reply& Info(std::int32_t number, const std::string& text, const std::string& procedure,
              std::int32_t line);
  // The final DONEPROC of an RPC (DONE of a batch); `error` sets DONE_ERROR.
  Reply& DoneProc(bool error = false);
  Reply& Done(bool error = false, std::optional<std::uint64_t> rows = std::nullopt);
  // No answer until the client's next message: an ATTENTION is then acknowledged
  // (a call the server holds, as one blocked by a lock, that the client gives up on).
  Reply& Hold();

  const std::string& bytes() const { return bytes_; }
  bool held() const { return held_; }

 private:
  std::string bytes_;
  std::vector<Column> columns_;
  bool held_ = false;
};

// One parameter of an RPC as the driver declared and sent it ([MS-TDS] 2.2.6.6).
struct RpcParameter {
  std::string name;        // "@x", or empty for a positional one
  bool output = false;     // fByRefValue
  std::uint8_t tds_type = 0;
  std::uint32_t max_length = 0;  // TYPE_INFO's length: bytes; 0xFFFF for a (max) type
  std::uint8_t precision = 0, scale = 0;
  std::string declared;    // "nvarchar(4000)", "nvarchar(max)", "ntext", "int", "decimal(18,4)"
  Value value;             // character data as UTF-8, numbers in decimal, NULL as nullopt
  std::size_t value_bytes = 0;  // bytes of the value on the wire (without length prefixes)
};

struct Rpc {
  std::string procedure;
  std::vector<RpcParameter> parameters;
  // The parameter of that name ("@procedure_name"); throws when there is none.
  const RpcParameter& Named(const std::string& name) const;
};

// A parameter a test procedure declares: what sp_sproc_columns reports for it.
struct Declared {
  std::string name;  // "@cp"
  TypeInfo type;
  bool output = false;
};

struct Procedure {
  std::vector<Declared> parameters;
  std::function<Reply(const Rpc&)> answer;
};

class TdsEndpoint {
 public:
  // Listens on 127.0.0.1, a port of the system's choosing.
  TdsEndpoint();
  ~TdsEndpoint();  // closes every connection and waits for their threads
  TdsEndpoint(const TdsEndpoint&) = delete;
  TdsEndpoint& operator=(const TdsEndpoint&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1,<port>", as DataBase_Server.
  std::string server() const { return "127.0.0.1," + std::to_string(port_); }

  // A procedure the server knows (its name without the group suffix ";1", any case).
  void Define(const std::string& name, Procedure procedure);
  // How the catalog reports the (max) types: as the long ODBC types with their largest size
  // (the default), or as the sized types with size 0, as Microsoft's drivers report them.
  void ReportMaxAsSizeZero(bool on);
  // The server's encryption setting, with its certificate and key (PEM) unless kNotSupported;
  // for connections made from now on.
  void Encrypt(ServerEncryption setting, const std::string& certificate_pem = {},
               const std::string& key_pem = {});
  // The answer to SQL batches (default: a DONE with no rows).
  void OnBatch(std::function<Reply(const std::string& sql)> answer);

  // What the driver sent so far (the catalog's own requests included).
  std::vector<Rpc> Rpcs() const;
  std::vector<Rpc> RpcsOf(const std::string& procedure) const;
  std::vector<std::string> Batches() const;
  std::vector<std::string> LoginUsers() const;
  std::vector<Negotiation> Negotiations() const;  // one per connection that sent PRELOGIN
  int Connections() const;    // accepted so far
  int Attentions() const;     // ATTENTION messages received so far
  int OpenConnections() const;

 private:
  void Accept();
  void Serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  Reply Answer(const Rpc& rpc);
  Reply Catalog(const Rpc& rpc);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Procedure> procedures_;  // by lower-case name
  std::function<Reply(const std::string&)> batch_answer_;
  std::vector<Rpc> rpcs_;
  std::vector<std::string> batches_;
  std::vector<std::string> login_users_;
  ServerEncryption encryption_ = ServerEncryption::kNotSupported;
  std::shared_ptr<ssl_ctx_st> tls_;  // the certificate and key, when encryption is set up
  std::vector<Negotiation> negotiations_;
  int connections_ = 0, attentions_ = 0, open_ = 0;
  bool closing_ = false;
  bool max_as_size_zero_ = false;
  std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace veltra::testing::tds
