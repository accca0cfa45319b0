/*
 * The service's procedure contract is built here: each procedure it calls, with how many positions
 * it binds, which parameter names it binds, and which positions it reads as outputs. A database is
 * then checked against that contract over one catalog connection. The check writes a line per
 * procedure and a summary, returning 0 when nothing is missing or different and 1 otherwise. Keys
 * that reach only _Exec_Proc are looked up and reported but never count as failures.
 */
#include "app/check_database.h"

#include <algorithm>

#include "base/text.h"

namespace veltra {
namespace {

// Case and a leading '@' are ignored, so a declared "@ProcName" matches the expected "procname".
std::string NormalName(std::string_view name) {
  std::string n = AsciiLower(name);
  if (!n.empty() && n[0] == '@') n.erase(0, 1);
  return n;
}

// Turns {3, 4} into "3,4"; an empty vector gives empty text.
std::string List(const std::vector<int>& positions) {
  std::string text;
  for (int p : positions) text += (text.empty() ? "" : ",") + std::to_string(p);
  return text;
}

}  // namespace

const std::vector<ProcedureUse>& ServiceProcedures() {
  // Built once by the lambda on the first call; later calls return the same vector.
  static const std::vector<ProcedureUse> kUses = [] {
    // The expected number of positions is bound from 1 up; outputs lists the positions whose
    // output values are read back. Required defaults to true.
    auto at = [](const char* name, int positions, std::vector<int> outputs = {}) {
      return ProcedureUse{name, positions, {}, std::move(outputs), true};
    };
    // Positions stay 0, so only the listed parameter names are checked.
    auto named = [](const char* name, std::vector<const char*> names) {
      return ProcedureUse{name, 0, std::move(names), {}, true};
    };
    // Procedure keys the service passes to "_Exec_Proc"; the dispatcher resolves them.
    auto key = [](const char* name) { return ProcedureUse{name, 0, {}, {}, false}; };
    std::vector<ProcedureUse> uses = {
        at("_Exec_Proc", 4),
        named("_exec_proc", {"@ProcName", "@Token", "@LUCP", "@Params"}),
        at("_exec_proc_w_nu_pw", 4),
        at("sp_server_date;1", 0, {1}),
        at("sp_server_time;1", 0, {1}),
        at("sp_users_login;1", 2, {3, 4}),
        at("_sp_users_login;1", 2),
        at("SP_Per_Select_main_2221", 0),
        at("sp_per_insert;1", 17, {18}),
        at("sp_per_update;1", 18),
        at("sp_per_insert_register", 46),
        at("sp_weekly_select", 0),
        at("sp_ser_select", 0),
        named("sp_doc_file_insert_2701", {"cp", "cfile", "nfile", "pfile", "Login_User_Token", "Login_User_cp"}),
        named("sp_doc_file_update_2703", {"id_file", "cfile", "nfile", "pfile", "Login_User_Token", "Login_User_cp"}),
        at("sp_doc_file_select_cfile_2706", 3),
        named("_9703_images_path_and_file_name_for_per_new", {"cp", "file_name", "lucp"}),
        named("_9704_images_insert_from_exe_wb_service", {"cp", "pfile", "nfile", "cfile", "lucp"}),
        named("_9702_images_path_for_per_with_file_name", {"cp", "id_images", "lucp"}),
        key("sp_timeing_create_2340"),
        key("sp_per_select_for_update_2472"),
    };
    // The code lists; those with a parent code take it at position 1.
    for (const char* name : {"sp_country_select_2371", "sp_per_sex_select_2374", "sp_per_edu_select_2375",
                             "sp_per_mar_select_2376", "sp_per_job_select_2377", "sp_per_rel_select_2378",
                             "sp_per_ser_loc_select_2379", "sp_per_rff_select_2380", "sp_per_bnk_select_2381",
                             "sp_per_group_select_2382", "sp_insura_select_2384", "sp_per_intro_select_2386"}) {
      uses.push_back(at(name, 0));
    }
    for (const char* name : {"sp_province_select_2372", "sp_city_select_2373", "sp_per_group_sub_select_2383",
                             "sp_insura_sub_select_2385"}) {
      // These lists take their parent code as their single parameter, which is why they bind
      // position 1.
      uses.push_back(at(name, 1));
    }
    return uses;
  }();
  return kUses;
}

// One connection for the whole check: a server that cannot be reached costs one login
// timeout, and a wrong password one failed login (not one per procedure, which a lockout
// policy would answer by locking the login). Its failure, at the start or later, ends the
// check with that one message.
int CheckDatabaseContract(db::Database& database, const std::vector<ProcedureUse>& uses,
                          std::ostream& out) {
  std::unique_ptr<db::ProcedureCatalog> catalog;
  try {
    // If the catalog cannot be opened, the check ends with one message and no per-procedure lines.
    catalog = database.OpenCatalog();
  } catch (const std::exception& e) {
    out << e.what() << "\n";
    return 1;
  }
  // The driver line is written only when the catalog names a driver.
  if (const std::string driver = catalog->Driver(); !driver.empty()) out << "Driver: " << driver << "\n";
  int failures = 0;
  for (const ProcedureUse& use : uses) {
    std::string line = use.name;
    bool ok = true;
    db::ProcedureShape shape;
    try {
      shape = catalog->Describe(use.name);
    } catch (const db::ConnectionFailure& e) {
      out << e.what() << "\n";
      return 1;
    } catch (const std::exception& e) {
      // Any other error counts one failure and moves on to the next procedure.
      out << line << ": error: " << e.what() << "\n";
      ++failures;
      continue;
    }
    if (!shape.found) {
      out << line << (use.required ? ": missing\n" : ": not found (a key of _Exec_Proc, not required)\n");
      if (use.required) ++failures;
      continue;
    }
    line += ": found, " + std::to_string(shape.declared) + " parameters";
    // A key is reported as found with its parameter count; no binding rule applies to it.
    if (!use.required) {
      out << line << " (a key of _Exec_Proc)\n";
      continue;
    }
    if (use.positions > 0) {
      line += ", binds 1.." + std::to_string(use.positions);
      // For example, sp_per_insert;1 binds 1..17, so a procedure declaring 16 parameters is marked
      // WRONG.
      if (shape.declared < use.positions) {
        line += " (too few parameters)";
        ok = false;
      }
    }
    // Each expected name must match some declared name after NormalName; every missing name is
    // listed.
    for (const char* name : use.names) {
      const bool declared = std::any_of(shape.names.begin(), shape.names.end(),
                                        [&](const std::string& n) { return NormalName(n) == NormalName(name); });
      if (!declared) {
        line += ", no parameter " + std::string(name);
        ok = false;
      }
    }
    // The "by name" note appears only when the whole line is still ok.
    if (!use.names.empty() && ok) line += ", binds " + std::to_string(use.names.size()) + " by name";
    if (!use.outputs.empty()) {
      std::vector<int> absent;
      for (int p : use.outputs) {
        // For example, sp_users_login;1 reads outputs 3 and 4; if only 3 is declared as an output,
        // the line ends with "(not an output: 4)".
        if (std::find(shape.outputs.begin(), shape.outputs.end(), p) == shape.outputs.end()) absent.push_back(p);
      }
      line += ", reads output " + List(use.outputs);
      if (!absent.empty()) {
        line += " (not an output: " + List(absent) + ")";
        ok = false;
      }
    }
    out << line << (ok ? ": ok\n" : ": WRONG\n");
    if (!ok) ++failures;
  }
  out << (failures == 0 ? "The database has every procedure the service calls.\n"
                        : std::to_string(failures) + " procedure(s) missing or different.\n");
  // Missing required procedures, errors and WRONG lines all add to failures; keys never do.
  return failures == 0 ? 0 : 1;
}

}  // namespace veltra
