/*
 * Handles POST requests by reading the request parameters, taking API, Sp_params, Login_User_Token
 * and Login_User_cp, and passing them to the database dispatcher "_exec_proc", whose rows become
 * the JSON answer. When API is 1412 and the rows carry both an nfile and a cp column, StoreUpload
 * writes the File_Data part into the person's bucket folder under MyFiles_Path and answers with
 * the envelope of request 1413 instead. Failures inside the database or store steps become the
 * error form; anything thrown outside them leaves the response as it stood.
 */
#include "files/gateway_listener.h"

#include <stdexcept>

#include "base/text.h"
#include "config/startup.h"
#include "files/file_store.h"
#include "wire/envelope.h"
#include "wire/error_form.h"
#include "wire/multipart.h"
#include "wire/request_fields.h"
#include "wire/typed_json.h"

namespace veltra {

namespace {

// One pass, so an "=" that a removal brings next to a CR LF stays.
std::string WithoutEqualsLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Since i < size, substr at i + 1 never passes the end; near the end it yields fewer than two
    // characters, so a trailing "=" is kept. Example: "a=\r\nb" gives "ab".
    if (text[i] == '=' && text.substr(i + 1, 2) == "\r\n") {
      // Together with the loop's ++i this steps over all three characters "=", CR and LF.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A cell that tests false reads as empty text, so a missing field flows on as "".
std::string CellText(const Cell& cell) { return cell ? *cell : std::string(); }

const TParamStream* LastPartNamed(const ParamList& parts, std::string_view name) {
  // A name sent more than once resolves to its last part; nullptr when no part has the name.
  const TParamStream* found = nullptr;
  for (const auto& part : parts) {
    if (part->ParamName == name) found = part.get();
  }
  return found;
}

// Request 1412 after "_exec_proc" named the new image record: store the File_Data bytes in
// the person's bucket folder and confirm with request 1413, whose envelope is the answer.
std::string StoreUpload(db::StoredProcGateway& gateway, Console& console,
                        const std::string& root, const ParamList& parts, const RowSet& row,
                        const std::string& token, const std::string& user_cp) {
  const TParamStream* file_data = LastPartNamed(parts, "File_Data");
  if (file_data == nullptr) throw std::runtime_error("Parameter File_Data doesn't exists");

  const std::string id_images = CellText(row.FieldByName("id_images"));
  const std::string cp = CellText(row.FieldByName("cp"));
  const std::string nfile = CellText(row.FieldByName("nfile"));

  // Only a notice to the operator; BucketFolder below still decides whether there is a folder.
  if (!DirectoryExists(root)) console.ShowMessage(" not DirectoryExists  MyFiles_Path   " + root);
  const std::string folder = BucketFolder(console, root, StrToInt(cp));
  if (!DirectoryExists(folder)) {
    console.ShowMessage("not DirectoryExists\n\r" + folder);
    // Without its bucket the file has no place inside MyFiles_Path; it is not stored.
    throw std::runtime_error("There is no folder for cp " + cp + " under MyFiles_Path");
  }

  // The name comes from the database; whatever folder part it carries is dropped so the file
  // stays in the bucket.
  const std::string name = NameAfterLast(nfile, "\\/:");
  // The check is on what survives NameAfterLast: "a\\b.jpg" gives "b.jpg", while "dir/" gives ""
  // and is refused, as are "." and "..".
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error("Invalid file name \"" + nfile + "\"");
  }
  const std::string target = folder + kFolderSeparator + name;
  SaveToFile(target, *file_data);

  // SaveToFile throws when it cannot write; this check turns a file that is still absent
  // afterwards into the "Final Error" status answer.
  if (!FileExists(target)) return StatusAnswer("0", "Final Error");
  // The confirmation passes cp and id_images as a quoted list, with the caller's token and cp.
  return gateway.ExecProc("_Exec_Proc", "1413", QuotedValueList({cp, id_images}), token,
                          user_cp);
}

}  // namespace

void GatewayListener::Handle(const HttpRequest& request, HttpResponse& response) {
  // Answered as plain text: none of the JSON headers below are set for it.
  if (request.method != "POST") {
    response.body = kUnknownRequest;
    return;
  }
  try {
    // Set before the parameters are read, so every later answer, the error form included, carries
    // them.
    response.content_type = "application/json";
    response.charset = "UTF-8";
    response.AddHeader("Access-Control-Allow-Origin", "*");

    ParamList parts;
    ReadRequestParams(request.ContentType(),
                      RequestPieces(request.ContentType(), request.body, request.query),
                      request.body, parts, request.body_file);

    std::string api;
    // The first API part wins, unlike File_Data, where the last part counts.
    for (const auto& part : parts) {
      if (part->ParamName == "API") {
        api = part->ParamValue;
        break;
      }
    }
    std::string sp_params, token, user_cp;
    if (!api.empty()) {
      for (const auto& part : parts) {
        // The other fields are read only when API is present; a repeated name keeps its last
        // value.
        if (part->ParamName == "Sp_params") sp_params = part->ParamValue;
        else if (part->ParamName == "Login_User_Token") token = part->ParamValue;
        else if (part->ParamName == "Login_User_cp") user_cp = part->ParamValue;
      }
    }
    // Drops every "=" followed by CR LF from the parameter text before it reaches the log and the
    // database.
    sp_params = WithoutEqualsLineBreaks(sp_params);

    // Logged before the API check, so a request without API is logged too, with empty values.
    LogServiceRaw(console_, api);
    LogServiceRaw(console_, sp_params);
    LogServiceRaw(console_, token);
    LogServiceRaw(console_, user_cp);

    if (api.empty()) {
      response.body = kMissingApiAnswer;
      return;
    }

    std::string answer;
    try {
      auto rows = gateway_.ExecRows(
          "_exec_proc",
          {db::Binding::Named("@ProcName", api), db::Binding::Named("@Token", token),
           db::Binding::Named("@LUCP", user_cp), db::Binding::Named("@Params", sp_params)});
      // All four conditions are needed: at least one row plus both an nfile and a cp column.
      const bool names_a_file = rows && rows->RowCount() > 0 &&
                                rows->FindColumn("nfile") >= 0 && rows->FindColumn("cp") >= 0;
      // The rows answer is made first, so it stands whenever no file is stored.
      answer = RowSetToJson(rows.get());
      if (names_a_file && api == "1412") {
        try {
          answer = StoreUpload(gateway_, console_,
                               ResolvedPath(settings_.ExeFolder, settings_.MyFiles_Path), parts,
                               *rows, token, user_cp);
        } catch (const std::exception& e) {
          // The inner catch makes a store failure replace the rows answer, while the rows step
          // itself still succeeded.
          answer = ErrorForm(e.what());
        }
      }
    } catch (const std::exception& e) {
      answer = ErrorForm(e.what());
    }
    response.body = std::move(answer);
  } catch (...) {
    // Listener 6 never answers 500: the client gets what was set so far.
  }
}

}  // namespace veltra
