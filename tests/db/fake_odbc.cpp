// The ODBC entry points the gateway uses, answering as SQL Server behind the Microsoft driver
// (see fake_odbc.h for what is modelled). Linked instead of the driver manager.
#include "tests/db/fake_odbc.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "db/sql_server_constants.h"
#include "wire/charset.h"

namespace veltra::testing::fake_odbc {
namespace {

struct Record {
  std::string state;
  long native = 0;
  std::string text;
  std::string procedure = {};  // SQL_DIAG_SS_PROCNAME: "" outside a procedure
  int line = 0;           // SQL_DIAG_SS_LINE
};

// Common base of the three handle kinds. The diagnostic entry points cast any handle to Handle*,
// whatever its kind, so every allocated handle must derive from it. Records pile up until an entry
// point that clears them runs.
struct Handle {
  SQLSMALLINT type = 0;
  std::vector<Record> diagnostics;
};

struct Env : Handle {
  // SQLDriversW's position in FakeServer::drivers. SQL_FETCH_FIRST rewinds it to 0.
  std::size_t next_driver = 0;
};

struct Dbc : Handle {
  bool connected = false;
  // Set only by Request when the server's generation has moved on. SQLDriverConnectW does not
  // clear it, so it stays set for the life of the handle.
  bool dead = false;
  bool autocommit = true;
  bool reset_pending = false;
  bool preserve_cursors = false;
  // Copied from FakeServer::generation at connect. Reset and Restart bump the server's counter, so
  // each connection made earlier fails its next request.
  int generation = 0;
  // What SELECT @@TRANCOUNT answers. Procedure bodies change it through Invocation::trancount.
  // SQLEndTran outside autocommit, the conditional rollback statement and a pending reset each set
  // it to 0.
  int trancount = 0;
  std::map<std::string, std::string> session;  // see Invocation::session
};

// The arguments of one SQLBindParameter call, keyed by marker number. buffer and indicator point
// into caller memory that must still be valid at execute time, because CallProcedure reads
// arguments and writes outputs through them.
struct BoundParameter {
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN column_size = 0;
  SQLPOINTER buffer = nullptr;
  SQLLEN buffer_bytes = 0;
  SQLLEN* indicator = nullptr;
};

struct Stmt : Handle {
  Dbc* dbc = nullptr;
  std::map<int, BoundParameter> parameters;
  std::vector<FakeResultSet> results;
  std::size_t current = 0;   // result set
  long row = -1;             // within it; -1 before the first fetch
  // Bytes already handed out per column by SQLGetData. Each fetch and each new answer clears it,
  // so every value of the new row starts at its beginning.
  std::map<int, std::size_t> read_offsets;  // per column, for values read in pieces
};

std::string Lower(std::string text) { return AsciiLower(text); }

// Cuts at the last ';', so "dbo.Find;1" becomes "dbo.Find". A name without ';' comes back
// unchanged.
std::string WithoutGroup(const std::string& name) {
  auto semicolon = name.rfind(';');
  return semicolon == std::string::npos ? name : name.substr(0, semicolon);
}

// units counts UTF-16 code units, not bytes. SQL_NTS counts up to the zero terminator, and a null
// pointer gives an empty string.
std::string FromWide(const SQLWCHAR* text, SQLINTEGER units) {
  if (!text) return {};
  if (units == SQL_NTS) {
    units = 0;
    while (text[units]) ++units;
  }
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

// Copies `text` into a wide buffer of `buffer_bytes`; returns the full length in bytes.
SQLLEN ToWide(const std::string& text, SQLWCHAR* buffer, SQLLEN buffer_bytes) {
  std::u16string wide = Utf8ToUtf16(text);
  if (buffer && buffer_bytes >= 2) {
    // One unit is kept for the terminator, so a 10-byte buffer holds 4 units. The returned length
    // is the uncut one, and callers compare it with their buffer to detect truncation. Below 2
    // bytes nothing is written, but the length is still returned.
    std::size_t units = std::min<std::size_t>(wide.size(), buffer_bytes / 2 - 1);
    std::memcpy(buffer, wide.data(), units * 2);
    buffer[units] = 0;
  }
  return static_cast<SQLLEN>(wide.size() * 2);
}

// Bytes read as UTF-8, the client encoding of the Microsoft driver on Linux (and of FreeTDS
// with ClientCharset=UTF-8); what is not UTF-8 becomes '?'.
std::string ReadAsUtf8(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = bytes[i];
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. A continuation byte or a 0xF8-and-up byte in lead position gives 0, which
    // marks it invalid.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
    // Only the bad lead byte is replaced and scanning resumes at the next byte, so "\xC3A" becomes
    // "?A".
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
  return out;
}

// The narrow character types. CallProcedure passes arguments of procedure parameters declared with
// these through a code page.
bool IsEightBit(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
// Binary types. When read into a wide buffer, their values are rendered as hexadecimal text.
bool IsBinary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// Appends and never clears, so consecutive calls leave several records in order. It always returns
// SQL_ERROR so a caller can return its result directly.
SQLRETURN Fail(Handle* h, const std::string& state, long native, const std::string& text,
               const std::string& procedure = {}, int line = 0) {
  h->diagnostics.push_back({state, native, text, procedure, line});
  return SQL_ERROR;
}

// An error of the server. SQL Server names the procedure an error was raised in and its
// line there; outside a procedure the name is empty and the line is the batch's (1).
SQLRETURN FailFromServer(Handle* h, const ServerError& e, const std::string& running = {}) {
  const std::string procedure = e.procedure.empty() ? running : e.procedure;
  const int line = e.line >= 0 ? e.line : 1;
  return Fail(h, e.state, e.native, FakeServer::Get().DriverTag() + "[SQL Server]" + e.message,
              procedure, line);
}

// Two uppercase digits per byte, so bytes 0x0A 0xFF give "0AFF". An empty input gives an empty
// string.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Every request of a session passes here first: a broken link fails it, a pending reset
// happens with it.
bool Request(Stmt* st) {
  FakeServer& server = FakeServer::Get();
  Dbc* dbc = st->dbc;
  // Both records go on the statement in this order. false tells the caller to return SQL_ERROR
  // without running anything.
  if (dbc->generation != server.generation) {
    dbc->dead = true;
    Fail(st, "08S01", 10054, server.DriverTag() + "TCP Provider: Error code 0x2746");
    Fail(st, "08S01", 10054, server.DriverTag() + "Communication link failure");
    return false;
  }
  // The reset happens before the request itself runs, so that request already sees trancount 0 and
  // an empty session.
  if (dbc->reset_pending) {
    // sp_reset_connection: open transactions aborted, temporary tables dropped, SET options
    // back to their defaults.
    dbc->reset_pending = false;
    dbc->trancount = 0;
    dbc->session.clear();
  }
  return true;
}

// Replaces any earlier results and rewinds to the first set, before its first row. An empty vector
// leaves SQLNumResultCols at 0 and SQLFetch at SQL_NO_DATA.
SQLRETURN Answer(Stmt* st, std::vector<FakeResultSet> results) {
  st->results = std::move(results);
  st->current = 0;
  st->row = -1;
  st->read_offsets.clear();
  return SQL_SUCCESS;
}

// A missing indicator or SQL_NULL_DATA means SQL NULL (nullopt). SQL_NTS reads up to the
// terminator. Otherwise the indicator is a byte count, halved for wide buffers, so 10 on
// SQL_C_WCHAR reads 5 units.
Text Argument(const BoundParameter& b) {
  if (!b.indicator || *b.indicator == SQL_NULL_DATA) return std::nullopt;
  SQLLEN bytes = *b.indicator == SQL_NTS ? -1 : *b.indicator;
  if (b.c_type == SQL_C_WCHAR) {
    return FromWide(static_cast<SQLWCHAR*>(b.buffer), bytes < 0 ? SQL_NTS : static_cast<SQLINTEGER>(bytes / 2));
  }
  const char* text = static_cast<const char*>(b.buffer);
  return ReadAsUtf8(bytes < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(bytes)));
}

// The server type a parameter arrives as, from the SQL type and column size it was bound
// with ("Using Large Value Types": size 0 of a variable type is its (max) form; the long types
// are the deprecated text, ntext and image).
std::string DeclaredType(const BoundParameter& b) {
  auto sized = [&](const char* type) {
    // SQL_WVARCHAR with size 50 gives "nvarchar(50)", and size kLengthUnlimited gives
    // "nvarchar(max)". Unlisted types come back as "sql type N" so a test can still see what was
    // bound.
    return std::string(type) + "(" + (b.column_size == veltra::db::sql_server::kLengthUnlimited
                                          ? std::string("max")
                                          : std::to_string(b.column_size)) + ")";
  };
  switch (b.sql_type) {
    case SQL_WVARCHAR: return sized("nvarchar");
    case SQL_VARCHAR: return sized("varchar");
    case SQL_VARBINARY: return sized("varbinary");
    case SQL_WLONGVARCHAR: return "ntext";
    case SQL_LONGVARCHAR: return "text";
    case SQL_LONGVARBINARY: return "image";
    case veltra::db::sql_server::kXml: return "xml";
    default: return "sql type " + std::to_string(b.sql_type);
  }
}

// The lookup ignores case and the ';' suffix. markers counts the '?' in the argument list. With
// with_return, marker 1 is the return value and argument i is bound at marker i + 2. Steps run in
// order: lookup, count check, binding check, body, errors, outputs, result sets.
SQLRETURN CallProcedure(Stmt* st, const std::string& name, int markers, bool with_return) {
  FakeServer& server = FakeServer::Get();
  auto it = server.procedures.find(Lower(WithoutGroup(name)));
  if (it == server.procedures.end()) {
    return FailFromServer(st, {"42000", 2812, "Could not find stored procedure '" + name + "'."});
  }
  const FakeProcedure& proc = it->second;
  const int declared = static_cast<int>(proc.params.size());
  const std::string bare = WithoutGroup(name);
  // The server refuses a call whose arguments do not match the procedure before its first
  // statement: the record names the procedure, at line 0.
  if (markers > declared) {
    if (declared == 0) {
      return FailFromServer(st, {"42000", 8146, "Procedure " + bare + " has no parameters and arguments were supplied.",
                                 bare, 0});
    }
    return FailFromServer(st, {"42000", 8144, "Procedure or function " + bare + " has too many arguments specified.",
                               bare, 0});
  }
  if (markers < declared) {
    return FailFromServer(st, {"42000", 201, "Procedure or function '" + bare + "' expects parameter '" +
                                                 proc.params[markers].name + "', which was not supplied.",
                               bare, 0});
  }
  const int offset = with_return ? 1 : 0;
  // Every marker must be bound, including the return marker, so "{? = call p(?,?)}" needs markers
  // 1 through 3.
  for (int m = 1; m <= markers + offset; ++m) {
    if (!st->parameters.count(m)) return Fail(st, "07002", 0, server.DriverTag() + "COUNT field incorrect or syntax error");
  }
  Invocation inv;
  // These point into the connection, so a body's changes to trancount and session last across
  // calls on that connection. outputs is sized to the declared parameters so a body fills them by
  // position.
  inv.trancount = &st->dbc->trancount;
  inv.session = &st->dbc->session;
  inv.outputs.resize(declared);
  for (int i = 0; i < declared; ++i) {
    inv.arg_types.push_back(DeclaredType(st->parameters[i + 1 + offset]));
    Text value = Argument(st->parameters[i + 1 + offset]);
    // The server converts what arrives into the parameter's own type: an 8-bit parameter
    // keeps what its code page holds.
    if (value && IsEightBit(proc.params[i].sql_type)) value = ThroughCodePage(*value, 1256);
    inv.args.push_back(value);
  }
  const int trancount_before = st->dbc->trancount;
  proc.body(inv);
  // On failure, each of the body's errors becomes a record in order, and no outputs are written.
  // If the body changed trancount, say from 0 to 1, a 266 record reporting both counts follows
  // them.
  if (!inv.errors.empty()) {
    for (const auto& e : inv.errors) FailFromServer(st, e, bare);
    if (st->dbc->trancount != trancount_before) {
      FailFromServer(st, {"25000", 266,
                          "Transaction count after EXECUTE indicates a mismatching number of BEGIN "
                          "and COMMIT statements. Previous count = " + std::to_string(trancount_before) +
                              ", current count = " + std::to_string(st->dbc->trancount) + ".",
                          bare, 0});
    }
    return SQL_ERROR;
  }
  bool truncated = false;
  // Always writes wide text into the caller's buffer. The indicator gets the byte length after the
  // column_size cut but before the buffer cut. For example, "abcdef" with size 0 into 8 bytes
  // writes "abc", sets the indicator to 12 and marks truncated.
  auto write = [&](const BoundParameter& b, SQLSMALLINT server_type, Text value) {
    if (!value) {
      if (b.indicator) *b.indicator = SQL_NULL_DATA;
      return;
    }
    // The value is converted to the type the parameter was bound with: nvarchar(n) and
    // varbinary(n) cut it there (size 0, SQL_SS_LENGTH_UNLIMITED: never). Bytes read into a
    // character buffer come as two hexadecimal digits each ("Converting Data from SQL to C
    // Data Types": binary to SQL_C_WCHAR).
    std::u16string wide;
    if (IsBinary(server_type)) {
      std::string bytes = *value;
      // For binary, column_size cuts bytes before hex conversion. varbinary(2) holding 01 02 03
      // gives "0102", 4 units.
      if (b.column_size > 0 && bytes.size() > b.column_size) bytes.resize(b.column_size);
      wide = Utf8ToUtf16(Hex(bytes));
    } else {
      wide = Utf8ToUtf16(*value);
      if (b.column_size > 0 && wide.size() > b.column_size) wide.resize(b.column_size);
    }
    std::size_t capacity = b.buffer_bytes / 2 - 1;
    std::size_t units = std::min(wide.size(), capacity);
    std::memcpy(b.buffer, wide.data(), units * 2);
    static_cast<SQLWCHAR*>(b.buffer)[units] = 0;
    if (units < wide.size()) truncated = true;
    if (b.indicator) *b.indicator = static_cast<SQLLEN>(wide.size() * 2);
  };
  if (with_return && st->parameters[1].io != SQL_PARAM_INPUT) {
    // The return value is always written as "0", and only when marker 1 is bound for output.
    write(st->parameters[1], SQL_INTEGER, std::string("0"));
  }
  for (int i = 0; i < declared; ++i) {
    const BoundParameter& b = st->parameters[i + 1 + offset];
    // Written only when both the binding and the declaration are outputs. A parameter declared as
    // input but bound as output keeps its buffer untouched.
    if (b.io != SQL_PARAM_INPUT && proc.params[i].kind != SQL_PARAM_INPUT) {
      write(b, proc.params[i].sql_type, inv.outputs[i]);
    }
  }
  Answer(st, std::move(inv.results));
  // A single 01004 record is added, however many outputs were cut.
  if (truncated) {
    st->diagnostics.push_back({"01004", 0, server.DriverTag() + "String data, right truncation"});
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN Execute(Stmt* st, const std::string& text) {
  FakeServer& server = FakeServer::Get();
  // Recorded before Request, so statements that fail on a dead link still appear in the log.
  server.statements.push_back(text);
  if (!Request(st)) return SQL_ERROR;
  if (text.rfind("{? = call ", 0) == 0 || text.rfind("{call ", 0) == 0) {
    // "{? = call" has '?' at index 1. The name runs from after "call " to the first '(' or '}',
    // and markers are counted from there to the end. So "{? = call dbo.Find;1(?, ?)}" gives
    // return, name "dbo.Find;1" and 2 markers.
    const bool with_return = text[1] == '?';
    std::size_t start = text.find("call ") + 5;
    std::size_t end = text.find_first_of("(}", start);
    std::string name = text.substr(start, end - start);
    int markers = static_cast<int>(std::count(text.begin() + static_cast<long>(end), text.end(), '?'));
    return CallProcedure(st, name, markers, with_return);
  }
  // One integer column with one row holding "1".
  if (text == "SELECT 1") return Answer(st, {{{{"", SQL_INTEGER}}, {{std::string("1")}}}});
  if (text == "SELECT @@TRANCOUNT") {
    return Answer(st, {{{{"", SQL_INTEGER}}, {{std::to_string(st->dbc->trancount)}}}});
  }
  // Produces no result set, and zeroes trancount whatever its value was.
  if (text == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") {
    st->dbc->trancount = 0;
    return Answer(st, {});
  }
  return FailFromServer(st, {"42000", 102, "Incorrect syntax near '" + text + "'.", "", 1});
}

// Null when there are no results or once SQLMoreResults has moved past the last set.
const FakeResultSet* Current(Stmt* st) {
  return st->current < st->results.size() ? &st->results[st->current] : nullptr;
}

}  // namespace

// One server per process. The entry points all lock its recursive mutex, which lets the thread
// that already holds it lock it again.
FakeServer& FakeServer::Get() {
  static FakeServer server;
  return server;
}

void FakeServer::Reset() {
  std::lock_guard lock(mutex);
  // Restores the defaults a test starts from. The bumped generation makes connections left from a
  // previous test fail their next request. open is not cleared, so handles not yet disconnected
  // are still counted.
  drivers = {"ODBC Driver 18 for SQL Server"};
  dbms_name = "Microsoft SQL Server";
  certificate_trusted = true;
  next_connect_errors.clear();
  connection_strings.clear();
  statements.clear();
  procedure_columns_calls = 0;
  connects = 0;
  procedures.clear();
  ++generation;
}

void FakeServer::Define(const std::string& name, FakeProcedure procedure) {
  std::lock_guard lock(mutex);
  // Stored under the lowercased name without its ';' suffix, which is the same key CallProcedure
  // and SQLProcedureColumnsW look up. Defining a name again replaces it.
  procedures[Lower(WithoutGroup(name))] = std::move(procedure);
}

void FakeServer::Drop(const std::string& name) {
  std::lock_guard lock(mutex);
  procedures.erase(Lower(WithoutGroup(name)));
}

// Only the generation changes. Procedures and settings stay, and existing connections notice on
// their next request.
void FakeServer::Restart() {
  std::lock_guard lock(mutex);
  ++generation;
}

int FakeServer::OpenConnections() {
  std::lock_guard lock(mutex);
  return static_cast<int>(open.size());
}

std::vector<int> FakeServer::OpenTrancounts() {
  std::lock_guard lock(mutex);
  std::vector<int> counts;
  // open holds connection handles in connect order, pushed by SQLDriverConnectW and removed by
  // SQLDisconnect.
  for (void* c : open) counts.push_back(static_cast<Dbc*>(c)->trancount);
  return counts;
}

std::string FakeServer::DriverTag() const {
  // Before any connect, connected_driver is empty and the first listed driver names the tag.
  // FailFromServer appends "[SQL Server]" after it.
  if (connected_driver == "FreeTDS") return "[FreeTDS]";
  return "[Microsoft][" + (connected_driver.empty() ? drivers.front() : connected_driver) + "]";
}

}  // namespace veltra::testing::fake_odbc

using namespace veltra::testing::fake_odbc;

namespace {
std::recursive_mutex& Mutex() { return FakeServer::Get().mutex; }
}  // namespace

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  std::lock_guard lock(Mutex());
  Handle* h = nullptr;
  // The handle's memory is owned by the caller until SQLFreeHandle is called with the same type.
  // For a statement, input must be its connection handle, which is stored as given.
  if (type == SQL_HANDLE_ENV) h = new Env;
  else if (type == SQL_HANDLE_DBC) h = new Dbc;
  else if (type == SQL_HANDLE_STMT) {
    auto* st = new Stmt;
    st->dbc = static_cast<Dbc*>(input);
    h = st;
  } else return SQL_ERROR;
  h->type = type;
  *output = h;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  std::lock_guard lock(Mutex());
  // The type must be the one the handle was allocated with, since the delete casts by it. Unknown
  // types are ignored and still return SQL_SUCCESS.
  if (type == SQL_HANDLE_ENV) delete static_cast<Env*>(handle);
  else if (type == SQL_HANDLE_DBC) delete static_cast<Dbc*>(handle);
  else if (type == SQL_HANDLE_STMT) delete static_cast<Stmt*>(handle);
  return SQL_SUCCESS;
}

// Accepts every attribute and has no effect.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLDriversW(SQLHENV henv, SQLUSMALLINT direction, SQLWCHAR* name, SQLSMALLINT name_max,
                              SQLSMALLINT* name_length, SQLWCHAR* attributes, SQLSMALLINT attributes_max,
                              SQLSMALLINT* attributes_length) {
  std::lock_guard lock(Mutex());
  auto* env = static_cast<Env*>(henv);
  // Each call returns the next driver, SQL_FETCH_FIRST starts over, and SQL_NO_DATA comes past the
  // end.
  if (direction == SQL_FETCH_FIRST) env->next_driver = 0;
  const auto& drivers = FakeServer::Get().drivers;
  if (env->next_driver >= drivers.size()) return SQL_NO_DATA;
  *name_length = static_cast<SQLSMALLINT>(ToWide(drivers[env->next_driver++], name, name_max * 2) / 2);
  if (attributes && attributes_max > 0) attributes[0] = 0;
  if (attributes_length) *attributes_length = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR*,
                                    SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT) {
  std::lock_guard lock(Mutex());
  FakeServer& server = FakeServer::Get();
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diagnostics.clear();
  const std::string text = FromWide(in, in_length);
  server.connection_strings.push_back(text);
  // key=value; pairs, values possibly in braces.
  std::map<std::string, std::string> pairs;
  for (std::size_t at = 0; at < text.size();) {
    auto eq = text.find('=', at);
    if (eq == std::string::npos) break;
    std::string key = veltra::AsciiLower(text.substr(at, eq - at)), value;
    std::size_t next = eq + 1;
    if (next < text.size() && text[next] == '{') {
      for (++next; next < text.size(); ++next) {
        if (text[next] == '}') {
          if (next + 1 < text.size() && text[next + 1] == '}') { value += '}'; ++next; continue; }
          break;
        }
        value += text[next];
      }
      next = text.find(';', next);
    } else {
      auto semi = text.find(';', next);
      value = text.substr(next, semi == std::string::npos ? std::string::npos : semi - next);
      next = semi;
    }
    pairs[key] = value;
    at = next == std::string::npos ? text.size() : next + 1;
  }
  const std::string driver = pairs["driver"];
  // The driver must match a listed name exactly, case included. Otherwise the attempt fails before
  // it is counted.
  if (std::find(server.drivers.begin(), server.drivers.end(), driver) == server.drivers.end()) {
    return Fail(dbc, "01000", 0, "[unixODBC][Driver Manager]Can't open lib '" + driver + "' : file not found");
  }
  // Set and counted before the queued errors are checked, so a failing attempt still counts and
  // still sets the tag. Queued errors are used one per attempt, in order.
  server.connected_driver = driver;
  ++server.connects;
  if (!server.next_connect_errors.empty()) {
    ServerError e = server.next_connect_errors.front();
    server.next_connect_errors.erase(server.next_connect_errors.begin());
    return Fail(dbc, e.state, e.native, server.DriverTag() + e.message);
  }
  // Driver 18 encrypts unless told not to, and then verifies the certificate unless told
  // to trust it.
  const std::string encrypt = veltra::AsciiLower(pairs["encrypt"]);
  // With the default driver of Reset, encryption is on unless Encrypt is "no". Others encrypt only
  // for "yes" or "strict". "strict" ignores TrustServerCertificate. Refusal needs
  // certificate_trusted to be false and produces two 08001 records.
  const bool encrypts = driver == "ODBC Driver 18 for SQL Server" ? encrypt != "no" : encrypt == "yes" || encrypt == "strict";
  const bool trusts = veltra::AsciiLower(pairs["trustservercertificate"]) == "yes" && encrypt != "strict";
  if (encrypts && !trusts && !server.certificate_trusted) {
    Fail(dbc, "08001", -1, server.DriverTag() +
                               "SSL Provider: [error:0A000086:SSL routines::certificate verify failed:self-signed certificate]");
    return Fail(dbc, "08001", -1, server.DriverTag() + "Client unable to establish connection");
  }
  dbc->connected = true;
  // The generation snapshot that Request compares against later.
  dbc->generation = server.generation;
  server.open.push_back(dbc);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  std::lock_guard lock(Mutex());
  auto& open = FakeServer::Get().open;
  // Removes the handle from open but leaves trancount and generation as they were.
  open.erase(std::remove(open.begin(), open.end(), hdbc), open.end());
  static_cast<Dbc*>(hdbc)->connected = false;
  return SQL_SUCCESS;
}

// A statement's time limit ("SQLSetStmtAttr", SQL_ATTR_QUERY_TIMEOUT): taken; the fake's
// procedures answer at once, so it never expires.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER, SQLINTEGER) {
  std::lock_guard lock(Mutex());
  auto* st = static_cast<Stmt*>(hstmt);
  st->diagnostics.clear();
  // Any other attribute is refused with HY092 after earlier records are cleared.
  if (attribute == SQL_ATTR_QUERY_TIMEOUT) return SQL_SUCCESS;
  return Fail(st, "HY092", 0, "Invalid attribute");
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  std::lock_guard lock(Mutex());
  auto* dbc = static_cast<Dbc*>(hdbc);
  dbc->diagnostics.clear();
  if (attribute == SQL_ATTR_AUTOCOMMIT) {
    // The value arrives as an integer carried in the pointer argument.
    dbc->autocommit = reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON;
    return SQL_SUCCESS;
  }
  // The Microsoft drivers' own attributes ("SQLSetConnectAttr", SQL Server Native Client ODBC
  // API); FreeTDS has neither. Resetting waits for the next request sent on the connection.
  if (attribute == veltra::db::sql_server::kResetConnection ||
      attribute == veltra::db::sql_server::kPreserveCursors) {
    if (FakeServer::Get().connected_driver == "FreeTDS") return Fail(dbc, "HY092", 0, "[FreeTDS]Invalid attribute");
    if (attribute == veltra::db::sql_server::kPreserveCursors) {
      dbc->preserve_cursors = reinterpret_cast<SQLULEN>(value) != 0;
    } else {
      // Any value other than kResetConnectionYes cancels a reset that is still pending.
      dbc->reset_pending = reinterpret_cast<SQLULEN>(value) == veltra::db::sql_server::kResetConnectionYes;
    }
    return SQL_SUCCESS;
  }
  return Fail(dbc, "HY092", 0, "Invalid attribute");
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  std::lock_guard lock(Mutex());
  // Every other attribute fails without a diagnostic record.
  if (attribute != SQL_ATTR_CONNECTION_DEAD) return SQL_ERROR;
  *static_cast<SQLUINTEGER*>(value) = static_cast<Dbc*>(hdbc)->dead ? SQL_CD_TRUE : SQL_CD_FALSE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT) {
  std::lock_guard lock(Mutex());
  auto* dbc = static_cast<Dbc*>(handle);
  // In autocommit mode there is no transaction of the driver's to end.
  if (!dbc->autocommit) dbc->trancount = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT max_bytes, SQLSMALLINT* bytes) {
  std::lock_guard lock(Mutex());
  // SQL_DRIVER_NAME is the driver's file, SQL_DRIVER_VER "##.##.####" ("SQLGetInfo").
  const std::string& driver = FakeServer::Get().connected_driver;
  const bool freetds = driver == "FreeTDS";
  // Only these four info types are answered, and others give empty text. max_bytes and *bytes are
  // byte counts, and *bytes is the full length.
  std::string text = type == SQL_DBMS_NAME ? FakeServer::Get().dbms_name
                     : type == SQL_SEARCH_PATTERN_ESCAPE ? "\\"
                     : type == SQL_DRIVER_NAME ? (freetds ? "libtdsodbc.so" : "msodbcsql18.dll")
                     : type == SQL_DRIVER_VER ? (freetds ? "01.03.0017" : "18.03.0002")
                                              : "";
  *bytes = static_cast<SQLSMALLINT>(ToWide(text, static_cast<SQLWCHAR*>(value), max_bytes));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER length) {
  std::lock_guard lock(Mutex());
  auto* st = static_cast<Stmt*>(hstmt);
  st->diagnostics.clear();
  // length is in characters, or SQL_NTS.
  return Execute(st, FromWide(text, length));
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT marker, SQLSMALLINT io, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT, SQLPOINTER buffer,
                                   SQLLEN buffer_bytes, SQLLEN* indicator) {
  std::lock_guard lock(Mutex());
  // Binding a marker again replaces its earlier binding, and bindings stay on the statement across
  // executions.
  static_cast<Stmt*>(hstmt)->parameters[marker] = {io, c_type, sql_type, column_size, buffer, buffer_bytes, indicator};
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                       SQLWCHAR* name, SQLSMALLINT name_length, SQLWCHAR*, SQLSMALLINT) {
  std::lock_guard lock(Mutex());
  FakeServer& server = FakeServer::Get();
  auto* st = static_cast<Stmt*>(hstmt);
  st->diagnostics.clear();
  // Counted before Request, so calls on a dead link are counted too.
  ++server.procedure_columns_calls;
  if (!Request(st)) return SQL_ERROR;
  std::string pattern = FromWide(name, name_length), unescaped;
  // A backslash escapes the next character, matching the escape SQLGetInfoW reports, so "My\_Proc"
  // becomes "My_Proc". The name is then matched exactly, with no wildcards.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    unescaped += pattern[i];
  }
  FakeResultSet rs;
  for (const char* column : {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME"})
    rs.columns.push_back({column, SQL_WVARCHAR});
  rs.columns.push_back({"COLUMN_TYPE", SQL_SMALLINT});
  rs.columns.push_back({"DATA_TYPE", SQL_SMALLINT});
  rs.columns.push_back({"TYPE_NAME", SQL_WVARCHAR});
  rs.columns.push_back({"COLUMN_SIZE", SQL_INTEGER});
  rs.columns.push_back({"BUFFER_LENGTH", SQL_INTEGER});
  rs.columns.push_back({"DECIMAL_DIGITS", SQL_SMALLINT});
  // An unknown procedure still answers a result set, with these ten columns and no rows.
  auto it = server.procedures.find(veltra::AsciiLower(WithoutGroup(unescaped)));
  if (it != server.procedures.end()) {
    const std::string proc = WithoutGroup(unescaped) + ";1";
    auto row = [&](const std::string& column, SQLSMALLINT kind, SQLSMALLINT type, SQLINTEGER size) {
      rs.rows.push_back({std::string("clinic"), std::string("dbo"), proc, column, std::to_string(kind),
                         std::to_string(type), std::string("t"), std::to_string(size), std::to_string(size * 2),
                         std::string("0")});
    };
    // The return value row comes first, then the parameters in declared order. Names carry ";1",
    // and BUFFER_LENGTH is twice the size.
    row("@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, 10);
    for (const auto& p : it->second.params) row(p.name, p.kind, p.sql_type, p.size);
  }
  return Answer(st, {rs});
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  std::lock_guard lock(Mutex());
  const FakeResultSet* rs = Current(static_cast<Stmt*>(hstmt));
  *count = rs ? static_cast<SQLSMALLINT>(rs->columns.size()) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT name_max,
                                  SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
  std::lock_guard lock(Mutex());
  // column is 1-based, and at() throws when it is out of range. Size and digits are always
  // reported as 0, and every column as nullable.
  const FakeColumn& c = Current(static_cast<Stmt*>(hstmt))->columns.at(column - 1);
  *name_length = static_cast<SQLSMALLINT>(ToWide(c.name, name, name_max * 2) / 2);
  *type = c.sql_type;
  *size = 0;
  *digits = 0;
  *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  std::lock_guard lock(Mutex());
  auto* st = static_cast<Stmt*>(hstmt);
  const FakeResultSet* rs = Current(st);
  // Moving to the next row clears read_offsets, so each column of it reads from the start.
  if (!rs || st->row + 1 >= static_cast<long>(rs->rows.size())) return SQL_NO_DATA;
  ++st->row;
  st->read_offsets.clear();
  return SQL_SUCCESS;
}

// The SQL Server path reads every cell with SQLGetData: a bound column is refused, so that a
// call that binds one fails here.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  std::lock_guard lock(Mutex());
  return Fail(static_cast<Stmt*>(hstmt), "HYC00", 0, "[Fake]Optional feature not implemented");
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT, SQLUSMALLINT option) {
  // These three options are accepted without changing any state, and every other option fails.
  return option == SQL_UNBIND || option == SQL_RESET_PARAMS || option == SQL_CLOSE ? SQL_SUCCESS
                                                                                : SQL_ERROR;
}

// "In ODBC 3.x, a call to SQLCancel when no processing is being done on the statement is not
// treated as SQLFreeStmt with the SQL_CLOSE option, but has no effect at all."
// (learn.microsoft.com/sql/odbc/reference/syntax/sqlcancel-function). The fake's calls never
// run long enough to be cancelled.
SQLRETURN SQL_API SQLCancel(SQLHSTMT) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  std::lock_guard lock(Mutex());
  auto* st = static_cast<Stmt*>(hstmt);
  // Past the last set, current is set to results.size() so Current returns null. With two sets,
  // the first call moves to set 1 and the second returns SQL_NO_DATA.
  if (st->current + 1 >= st->results.size()) {
    st->current = st->results.size();
    return SQL_NO_DATA;
  }
  ++st->current;
  st->row = -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                             SQLLEN buffer_bytes, SQLLEN* indicator) {
  std::lock_guard lock(Mutex());
  auto* st = static_cast<Stmt*>(hstmt);
  st->diagnostics.clear();
  const FakeResultSet* rs = Current(st);
  const FakeColumn& col = rs->columns.at(column - 1);
  // Needs a successful SQLFetch first, since row -1 makes at() throw. A null cell sets
  // SQL_NULL_DATA whatever c_type asks for.
  const Text& cell = rs->rows.at(st->row).at(column - 1);
  if (!cell) {
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  // The indicator reports the bytes still left. Because an empty value advances offset by 1, it is
  // read once with SQL_SUCCESS and length 0, and the next call returns SQL_NO_DATA.
  auto pieces = [&](const std::string& all, std::size_t unit, std::size_t capacity, auto copy) -> SQLRETURN {
    std::size_t& offset = st->read_offsets[column];
    if (offset > 0 && offset >= all.size()) return SQL_NO_DATA;
    std::size_t left = all.size() - offset;
    std::size_t take = std::min(left, capacity);
    copy(all.data() + offset, take);
    *indicator = static_cast<SQLLEN>(left * unit);
    offset += take == 0 ? 1 : take;
    if (take < left) {
      st->diagnostics.push_back({"01004", 0, "String data, right truncation"});
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  };
  switch (c_type) {
    case SQL_C_WCHAR: {
      std::string text = IsBinary(col.sql_type) ? Hex(*cell) : *cell;
      std::u16string wide = veltra::Utf8ToUtf16(text);
      std::string raw(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      // A 10-byte buffer gives 4 units, 8 bytes per piece. A 6-unit value, 12 bytes, takes two
      // calls: the first reports 12 with 01004, and the second copies the remaining 4 bytes. A
      // third call returns SQL_NO_DATA.
      std::size_t capacity = static_cast<std::size_t>(buffer_bytes / 2 - 1);
      SQLRETURN rc = pieces(raw, 1, capacity * 2, [&](const char* from, std::size_t n) {
        std::memcpy(target, from, n);
        static_cast<SQLWCHAR*>(target)[n / 2] = 0;
      });
      return rc;
    }
    case SQL_C_BINARY:
      return pieces(*cell, 1, static_cast<std::size_t>(buffer_bytes),
                    [&](const char* from, std::size_t n) { std::memcpy(target, from, n); });
    // Numbers are parsed from the cell's text and read whole on every call. The bit is true only
    // for "1".
    case SQL_C_SSHORT: *static_cast<SQLSMALLINT*>(target) = static_cast<SQLSMALLINT>(std::stoi(*cell)); break;
    case SQL_C_SLONG: *static_cast<SQLINTEGER*>(target) = std::stoi(*cell); break;
    case SQL_C_DOUBLE: *static_cast<double*>(target) = std::stod(*cell); break;
    case SQL_C_BIT: *static_cast<unsigned char*>(target) = *cell == "1"; break;
    // Other program types are refused with HY003.
    default: return Fail(st, "HY003", 0, "Program type out of range");
  }
  *indicator = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                                 SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT text_max, SQLSMALLINT* text_length) {
  std::lock_guard lock(Mutex());
  auto* h = static_cast<Handle*>(handle);
  // Records are numbered from 1. SQL_NO_DATA ends the caller's loop over them.
  if (record < 1 || record > static_cast<SQLSMALLINT>(h->diagnostics.size())) return SQL_NO_DATA;
  const Record& r = h->diagnostics[record - 1];
  // 12 bytes hold the five-character state and its terminator.
  ToWide(r.state, state, 12);
  *native = static_cast<SQLINTEGER>(r.native);
  SQLLEN bytes = ToWide(r.text, text, text_max * 2);
  *text_length = static_cast<SQLSMALLINT>(bytes / 2);
  // text_max is in characters. A text that needs text_max or more, leaving no room for the
  // terminator, returns SQL_SUCCESS_WITH_INFO.
  return *text_length >= text_max ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The SQL Server drivers' own record fields ("SQLGetDiagField", SQL Server Native Client ODBC
// API): the procedure an error was raised in, as text, and its line there, as an unsigned
// 16-bit number. The lengths of text are in bytes.
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER value, SQLSMALLINT value_max, SQLSMALLINT* value_length) {
  std::lock_guard lock(Mutex());
  auto* h = static_cast<Handle*>(handle);
  if (record < 1 || record > static_cast<SQLSMALLINT>(h->diagnostics.size())) return SQL_NO_DATA;
  const Record& r = h->diagnostics[record - 1];
  if (field == veltra::db::sql_server::kDiagProcedureName) {
    // Here value_max is in bytes, unlike SQLGetDiagRecW.
    SQLLEN bytes = ToWide(r.procedure, static_cast<SQLWCHAR*>(value), value_max);
    if (value_length) *value_length = static_cast<SQLSMALLINT>(bytes);
    // The name fits only if there are also 2 bytes for the terminator, so "p" (2 bytes) needs
    // value_max of at least 4.
    return bytes + 2 > value_max ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  if (field == veltra::db::sql_server::kDiagLine) {
    *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(r.line);
    return SQL_SUCCESS;
  }
  // Every other field fails without a diagnostic record.
  return SQL_ERROR;
}
