/*
 * Implements each gateway operation as one Call built by ProcCall, with inputs bound by position
 * through Positional or by name, then one db_.Run and a reading of the CallResult. That reading
 * gives a DataEnvelope text, output values, first-row fields or the row set itself. A missing
 * result set is an error carrying kNoResultSet in every operation except ExecRows, which returns
 * an empty MemoryRowSet. "Show Response" goes through boxes_: input b is shown from the call's
 * after_connect hook, which Run calls once the session is taken, and ExecProcEnvelope also shows
 * the result afterwards.
 */
#include "db/gateway.h"

#include <stdexcept>

#include "wire/charset.h"

namespace veltra::db {
namespace {

std::vector<Binding> Positional(const std::vector<std::string>& values) {
  std::vector<Binding> b;
  // Positions start at 1: {"x", "y"} binds "x" at 1 and "y" at 2.
  for (std::size_t i = 0; i < values.size(); ++i) b.push_back(Binding::At(static_cast<int>(i) + 1, values[i]));
  return b;
}

Call ProcCall(const std::string& name, std::vector<Binding> inputs, RunMode mode = RunMode::kExecute) {
  Call c;
  c.procedure = name;
  c.mode = mode;
  c.inputs = std::move(inputs);
  return c;
}

std::string Envelope(CallResult& r) {
  // A call that returns no result set fails here rather than giving an empty envelope.
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  return DataSetToEnvelope(*r.rows);
}

// One field of the first row: "" when there is no row or the value is NULL; an error when
// the result set has no such column.
std::string FirstRowField(RowSet& rows, const std::string& field) {
  int column = rows.FindColumn(field);
  // The column is checked before the row count, so a missing field is an error even when the
  // result set has no rows.
  if (column < 0) rows.FieldByName(field);  // throws "Field '...' not found"
  rows.First();
  if (rows.RowCount() == 0) return {};
  return rows.Value(static_cast<std::size_t>(column)).value_or("");
}

}  // namespace

DataEnvelope StoredProcGateway::ExecProcEnvelope(const std::string& name, const std::string& a,
                                                const std::string& b, const std::string& c,
                                                const std::string& d) {
  // "Show Response" is read at each box: the operator may tick it while the call runs.
  Call call = ProcCall(name, Positional({a, b, c, d}));
  // The hook runs inside db_.Run while b and this are alive. Because ShowResponse is tested inside
  // it, a tick made before the connection is made still shows b.
  call.after_connect = [&] {
    if (boxes_.ShowResponse()) boxes_.ShowMessage(b);
  };
  CallResult r = db_.Run(call);
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  DataEnvelope envelope = ReadDataEnvelope(*r.rows);
  // The result is shown from the envelope's text, after the call has returned.
  if (boxes_.ShowResponse()) boxes_.ShowMessage(envelope.text);
  return envelope;
}

std::string StoredProcGateway::ExecProc(const std::string& name, const std::string& a,
                                        const std::string& b, const std::string& c,
                                        const std::string& d) {
  return ExecProcEnvelope(name, a, b, c, d).text;
}

std::string StoredProcGateway::ExecProcQuiet(const std::string& name, const std::string& a,
                                             const std::string& b, const std::string& c,
                                             const std::string& d) {
  // No after_connect hook and no box afterwards.
  CallResult r = db_.Run(ProcCall(name, Positional({a, b, c, d})));
  return Envelope(r);
}

std::string StoredProcGateway::ServerDate() {
  // Position 1 is the requested output. at(0) always exists because ExecOutputs resizes to the
  // count asked for, and a NULL becomes "".
  return ExecOutputs("sp_server_date;1", {}, {1}).at(0).value_or("");
}

std::string StoredProcGateway::ServerTime() {
  return ExecOutputs("sp_server_time;1", {}, {1}).at(0).value_or("");
}

std::string StoredProcGateway::QueryEnvelope(const std::string& sql) {
  Call call;
  call.procedure = sql;
  // is_query makes Run send the text as it stands, without parameter discovery; kOpen makes a
  // missing result set an error.
  call.is_query = true;
  call.mode = RunMode::kOpen;
  CallResult r = db_.Run(call);
  return Envelope(r);
}

std::string StoredProcGateway::ExecEnvelope(const std::string& name,
                                            const std::vector<std::string>& positional) {
  CallResult r = db_.Run(ProcCall(name, Positional(positional)));
  return Envelope(r);
}

std::vector<std::optional<std::string>> StoredProcGateway::ExecOutputs(
    const std::string& name, const std::vector<std::string>& positional,
    const std::vector<int>& outputs) {
  Call call = ProcCall(name, Positional(positional));
  call.outputs = outputs;
  CallResult r = db_.Run(call);
  // Callers can index every requested position: a shorter result is padded with nullopt and a
  // longer one is cut.
  r.outputs.resize(outputs.size());
  return r.outputs;
}

std::string StoredProcGateway::OpenField(const std::string& name, const std::vector<Binding>& named,
                                         const std::string& field) {
  CallResult r = db_.Run(ProcCall(name, named, RunMode::kOpen));
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  return FirstRowField(*r.rows, field);
}

StatusTriple StoredProcGateway::ExecProcStatus(const std::string& a, const std::string& b,
                                               const std::string& c, const std::string& d) {
  Call call = ProcCall("_Exec_Proc", Positional({a, b, c, d}));
  // ShowResponse is read here, before the call starts, so ticking it while the call is connecting
  // does not show b.
  if (boxes_.ShowResponse()) call.after_connect = [&] { boxes_.ShowMessage(b); };
  CallResult r = db_.Run(call);
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  StatusTriple t;
  // Each read goes back to the first row; with no rows, all three fields are "".
  t.s_result = FirstRowField(*r.rows, "s_result");
  t.s_message = FirstRowField(*r.rows, "s_message");
  t.s_param = FirstRowField(*r.rows, "s_param");
  return t;
}

std::unique_ptr<RowSet> StoredProcGateway::OpenProcRows(const std::string& name,
                                                        const std::string& a,
                                                        const std::string& b,
                                                        const std::string& c,
                                                        const std::string& d) {
  Call call = ProcCall(name, Positional({a, b, c, d}), RunMode::kOpen);
  if (boxes_.ShowResponse()) call.after_connect = [&] { boxes_.ShowMessage(b); };
  CallResult r = db_.Run(call);
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  // Ownership of the rows passes to the caller, and the check above keeps the result non-null.
  return std::move(r.rows);
}

std::unique_ptr<RowSet> StoredProcGateway::ExecRows(const std::string& name,
                                                    const std::vector<Binding>& named) {
  CallResult r = db_.Run(ProcCall(name, named));
  // A procedure that returned no result set gives an empty set, so callers need no null check.
  if (!r.rows) return std::make_unique<MemoryRowSet>();
  return std::move(r.rows);
}

std::string StoredProcGateway::DocFileInsert(const std::string& cp, const std::string& cfile,
                                             const std::string& nfile, const std::string& pfile,
                                             const std::string& token, const std::string& user_cp) {
  CallResult r = db_.Run(ProcCall("sp_doc_file_insert_2701",
                                  {Binding::Named("cp", cp), Binding::Named("cfile", cfile, true),
                                   Binding::Named("nfile", nfile), Binding::Named("pfile", pfile),
                                   Binding::Named("Login_User_Token", token),
                                   Binding::Named("Login_User_cp", user_cp)}));
  return Envelope(r);
}

std::string StoredProcGateway::DocFileUpdate(const std::string& id_file, const std::string& cfile,
                                             const std::string& nfile, const std::string& pfile,
                                             const std::string& token, const std::string& user_cp) {
  CallResult r = db_.Run(ProcCall("sp_doc_file_update_2703",
                                  {Binding::Named("id_file", id_file),
                                   Binding::Named("cfile", cfile, true),
                                   Binding::Named("nfile", nfile), Binding::Named("pfile", pfile),
                                   Binding::Named("Login_User_Token", token),
                                   Binding::Named("Login_User_cp", user_cp)}));
  return Envelope(r);
}

std::string StoredProcGateway::DocFileReadContent(const std::string& id_file,
                                                  const std::string& token,
                                                  const std::string& user_cp) {
  CallResult r = db_.Run(ProcCall("sp_doc_file_select_cfile_2706",
                                  Positional({id_file, token, user_cp}), RunMode::kOpen));
  if (!r.rows) throw std::runtime_error(kNoResultSet);
  // The content is 8-bit text of the code page: whatever else the column holds cannot
  // have come from the service and would not survive the way back either.
  return ThroughCodePage(FirstRowField(*r.rows, "cfile"), code_page_);
}

}  // namespace veltra::db
