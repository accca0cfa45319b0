// Every numbered request of listener 1: the procedure it calls, what it binds where, what it
// answers and what it writes to the service log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "tests/api/code_lists.h"
#include "tests/support/api_harness.h"

namespace veltra::testing {
namespace {

// The plain answer that the rows() answer produces: its single row wrapped in a Data array.
const std::string kEnvelope = R"({"Data":[{"s_result":"1","s_message":"ok","s_param":"0"}]})";

// An answer with no result set, only output-parameter values; std::nullopt stands for a NULL
// output.
ScriptedAnswer Outputs(std::vector<std::optional<std::string>> outputs) {
  ScriptedAnswer a;
  a.no_result_set = true;
  a.outputs = std::move(outputs);
  return a;
}

// Fields named n1, n2, ... with the values "<name>_v", and the positions they must land in.
Fields NamedValues(const std::vector<std::string>& names) {
  // {"np", "nid"} gives np=np_v and nid=nid_v, and Positions then expects "1=np_v" and "2=nid_v".
  Fields f;
  for (const auto& n : names) f.emplace_back(n, n + "_v");
  return f;
}
std::vector<std::string> Positions(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    out.push_back(std::to_string(i + 1) + "=" + names[i] + "_v");
  }
  return out;
}

// Bind order: field i lands at position i + 1. The insert's 17 fields fill positions 1 to 17, and
// its output is read from position 18.
const std::vector<std::string> kInsertFields = {
    "np",  "nid", "unid",  "eid",   "fname", "lname", "father", "mobil",        "tel",
    "fax", "email", "web", "addr1", "pocd1", "addr2", "pocd2",  "login_user_cp"};
// The update's 18 fields put cp at position 1 and push the remaining fields one place later than
// the insert's.
const std::vector<std::string> kUpdateFields = {
    "cp",  "np",  "nid",   "unid", "eid",   "fname", "lname", "father", "mobil",
    "tel", "fax", "email", "web",  "addr1", "pocd1", "addr2", "pocd2",  "login_user_cp"};
// 46 fields, one per position of the register procedure.
const std::vector<std::string> kRegisterFields = {
    "np",        "nid",        "unid",     "rnid",       "fnid",     "eid",       "fname",
    "lname",     "father",     "mobil",    "tel",        "fax",      "email",     "web",
    "addr1",     "pocd1",      "addr2",    "pocd2",      "nu",       "pw_1",      "pw_2",
    "ccountry",  "cprovince",  "ccity",    "sdate",      "edate",    "bdate",     "mdate",
    "c_sex",     "c_edu",      "c_mar",    "c_job",      "c_rel",    "c_ser_loc", "c_rff",
    "c_bnk",     "c_intro",    "foreigners", "legal",    "cg",       "cgs",       "c_insura",
    "c_insura_sub", "insura_num", "bank_acc", "descr"};

// One request case. The test pushes its answer, posts id plus fields in each coding mode and
// checks the single database call it records.
struct RowCase {
  // Every member has an initialiser, so a case names only what it sets.
  std::string name{};
  int id = 0;
  Fields fields{};  // besides id
  ScriptedAnswer answer{};
  std::string procedure{};
  std::vector<std::string> inputs{};  // "pos=value" or "name=value"
  std::vector<int> outputs{};
  // The default matches the procedure-call cases; only cases that read a result set directly set
  // kOpen.
  db::RunMode mode = db::RunMode::kExecute;
  bool is_query = false;
  std::string plain_answer{};      // before coding
  std::vector<std::string> log{};  // MS lines of the body, after the frame's lines
};

std::vector<RowCase> RowCases() {
  std::vector<RowCase> cases;
  const auto open = db::RunMode::kOpen;
  // A lambda, so every case gets its own copy of the standard row answer.
  auto rows = [] { return TripleRow(std::string("1")); };

  cases.push_back({.name = "1010 server date",
                   .id = 1010,
                   .answer = Outputs({"1405/09/20"}),
                   .procedure = "sp_server_date;1",
                   .outputs = {1},
                   .plain_answer = "1405/09/20"});
  cases.push_back({.name = "1011 server time",
                   .id = 1011,
                   .answer = Outputs({"10:15:02"}),
                   .procedure = "sp_server_time;1",
                   .outputs = {1},
                   .plain_answer = "10:15:02"});
  // The password keeps its "=" and blank, because a field's value is everything after the first
  // "=" of its line.
  cases.push_back({.name = "1111 sign-in code",
                   .id = 1111,
                   .fields = {{"username", "ali"}, {"password", "p=1 2"}},
                   .answer = Outputs({"welcome", "-1"}),
                   .procedure = "sp_users_login;1",
                   .inputs = {"1=ali", "2=p=1 2"},
                   .outputs = {3, 4},
                   .plain_answer = "-1",
                   .log = {"10:15:02 SP_Login_1111", "10:15:02 SP_Login_1111 Result = welcome"}});
  // NULL outputs give the code 0 and an empty result in the log; the two unsent fields bind as
  // empty.
  cases.push_back({.name = "1111 NULL code reads 0",
                   .id = 1111,
                   .answer = Outputs({std::nullopt, std::nullopt}),
                   .procedure = "sp_users_login;1",
                   .inputs = {"1=", "2="},
                   .outputs = {3, 4},
                   .plain_answer = "0",
                   .log = {"10:15:02 SP_Login_1111", "10:15:02 SP_Login_1111 Result = "}});
  cases.push_back({.name = "1112 sign-in rows, user name case matters",
                   .id = 1112,
                   .fields = {{"Username", "x"}, {"username", "ali"}, {"password", "pw"}},
                   .answer = rows(),
                   .procedure = "_sp_users_login;1",
                   .inputs = {"1=ali", "2=pw"},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02 SP_Login_1112", "10:15:02 SP_Login_1112 Result = "}});
  {
    // n_permission binds at 1. Position 2 holds fifteen quoted slots in a fixed order, with fdate
    // first, cp fifth and descr last. An inner quote is doubled, so O'Neil becomes 'O''Neil'.
    Fields f = {{"n_permission", "1234"}, {"Login_User_Token", "tok"},
                {"Login_User_cp", "9"},   {"fdate", "1405/01/01"},
                {"cp", "O'Neil"},         {"descr", "last"}};
    cases.push_back(
        {.name = "1119 filter list, quote doubled",
         .id = 1119,
         .fields = f,
         .answer = rows(),
         .procedure = "_Exec_Proc",
         .inputs = {"1=1234", "2='1405/01/01','','','','O''Neil','','','','','','','','','','last'",
                    "3=tok", "4=9"},
         .plain_answer = kEnvelope,
         .log = {"10:15:021234"}});
  }
  // With nothing sent, all fifteen slots are '' and the log line is the time stamp alone.
  cases.push_back({.name = "1119 nothing sent",
                   .id = 1119,
                   .answer = rows(),
                   .procedure = "_Exec_Proc",
                   .inputs = {"1=", "2='','','','','','','','','','','','','','',''", "3=", "4="},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02"}});
  // Id 1 runs plain query text in open mode with no inputs and writes no log lines.
  cases.push_back({.name = "1 short person list",
                   .id = 1,
                   .answer = rows(),
                   .procedure = "select cp,np from per ",
                   .mode = open,
                   .is_query = true,
                   .plain_answer = kEnvelope});
  cases.push_back({.name = "2221 main person list",
                   .id = 2221,
                   .answer = rows(),
                   .procedure = "SP_Per_Select_main_2221",
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02SP_Per_Select_main_2221"}});
  // cp is bound untrimmed, quoted as ' 12 '.
  cases.push_back({.name = "2472 one person",
                   .id = 2472,
                   .fields = {{"cp", " 12 "}, {"Login_User_Token", "tok"}, {"Login_User_cp", "9"}},
                   .answer = rows(),
                   .procedure = "_Exec_Proc",
                   .inputs = {"1=sp_per_select_for_update_2472", "2=' 12 '", "3=tok", "4=9"},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02 sp_per_select_for_update_2472",
                           "10:15:02 sp_per_select_for_update_2472 Result = "}});
  cases.push_back({.name = "2472 empty cp",
                   .id = 2472,
                   .answer = rows(),
                   .procedure = "_Exec_Proc",
                   .inputs = {"1=sp_per_select_for_update_2472", "2=''", "3=", "4="},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02 sp_per_select_for_update_2472",
                           "10:15:02 sp_per_select_for_update_2472 Result = "}});
  cases.push_back(
      {.name = "2223 insert",
       .id = 2223,
       .fields = NamedValues(kInsertFields),
       .answer = Outputs({"77"}),
       .procedure = "sp_per_insert;1",
       .inputs = Positions(kInsertFields),
       .outputs = {18},
       .plain_answer = "77",
       .log = {"10:15:02 SP_Per_Insert_2223", "10:15:02 SP_Per_Insert_2223 Result = "}});
  {
    // The mixed-case name is not the one the insert reads.
    auto positions = Positions(kInsertFields);
    // Index 16 is login_user_cp. The mixed-case "Login_User_cp" does not match it, so position 17
    // binds empty.
    positions[16] = "17=";
    cases.push_back(
        {.name = "2223 NULL result, Login_User_cp ignored",
         .id = 2223,
         .fields =
             [] {
               Fields f = NamedValues(kInsertFields);
               f.pop_back();
               f.emplace_back("Login_User_cp", "9");
               return f;
             }(),
         .answer = Outputs({std::nullopt}),
         .procedure = "sp_per_insert;1",
         .inputs = positions,
         .outputs = {18},
         .plain_answer = "0",
         .log = {"10:15:02 SP_Per_Insert_2223", "10:15:02 SP_Per_Insert_2223 Result = "}});
  }
  {
    Fields f = NamedValues(kUpdateFields);
    // The answer is cp read as an integer, so "0042" comes back as "42". The procedure has no
    // outputs.
    f[0].second = "0042";
    auto positions = Positions(kUpdateFields);
    positions[0] = "1=0042";
    cases.push_back(
        {.name = "2224 update answers cp 0042 as 42",
         .id = 2224,
         .fields = f,
         .answer = Outputs({}),
         .procedure = "sp_per_update;1",
         .inputs = positions,
         .plain_answer = "42",
         .log = {"10:15:02 SP_Per_Update_2224", "10:15:02 SP_Per_Update_2224 Result = "}});
  }
  {
    Fields f = NamedValues(kRegisterFields);
    f.erase(f.begin() + 10);  // tel not sent: position 11 empty
    auto positions = Positions(kRegisterFields);
    // Index 10 is tel, so only position 11 is empty; every other position keeps its value.
    positions[10] = "11=";
    cases.push_back({.name = "2227 register, 46 positions",
                     .id = 2227,
                     .fields = f,
                     .answer = rows(),
                     .procedure = "sp_per_insert_register",
                     .inputs = positions,
                     .plain_answer = kEnvelope,
                     .log = {"10:15:02 sp_per_insert_register_2227",
                             "10:15:02 sp_per_insert_register_2227 Result = "}});
  }
  // Each value is trimmed before quoting ("  08:00 " gives '08:00'), and the timings fill nine
  // slots.
  cases.push_back(
      {.name = "2340 timings, values trimmed",
       .id = 2340,
       .fields = {{"fday", "1405/01/01"},
                  {"tday", "1405/01/30"},
                  {"StartTime", "  08:00 "},
                  {"EndTime", "12:00"},
                  {"amount", "5"},
                  {"c_week", "2"},
                  {"cp_expert", "31"},
                  {"cs", "4"},
                  {"time_count", "15"},
                  {"Login_User_Token", "tok"},
                  {"Login_User_cp", "9"}},
       .answer = rows(),
       .procedure = "_Exec_Proc",
       .inputs = {"1=sp_timeing_create_2340",
                  "2='1405/01/01','1405/01/30','08:00','12:00','5','2','31','4','15'", "3=tok",
                  "4=9"},
       .plain_answer = kEnvelope,
       .log = {"10:15:02 SP_Timeing_Create_2340", "10:15:02 SP_Timeing_Create_2340 Result = "}});
  cases.push_back(
      {.name = "2340 nothing sent",
       .id = 2340,
       .answer = rows(),
       .procedure = "_Exec_Proc",
       .inputs = {"1=sp_timeing_create_2340", "2='','','','','','','','',''", "3=", "4="},
       .plain_answer = kEnvelope,
       .log = {"10:15:02 SP_Timeing_Create_2340", "10:15:02 SP_Timeing_Create_2340 Result = "}});

  for (const CodeList& l : kCodeLists) {
    // All four parent names are always sent. Only the list's own parent binds, at position 1, and
    // lists without a parent bind nothing.
    Fields f = {{"ccountry", "c1"}, {"cprovince", "p1"}, {"cg", "g1"}, {"c_insura", "i1"}};
    std::vector<std::string> inputs;
    if (l.parent != nullptr) {
      for (const auto& [n, v] : f)
        if (n == l.parent) inputs.push_back("1=" + v);
    }
    // Each literal starts with a blank, so a blank separates the time stamp from the name.
    const std::string before = std::string("10:15:02") + l.literal;
    cases.push_back({.name = "list " + std::to_string(l.id),
                     .id = l.id,
                     .fields = f,
                     .answer = rows(),
                     .procedure = l.procedure,
                     .inputs = inputs,
                     .plain_answer = kEnvelope,
                     .log = {before, before + " Result = "}});
  }
  // A list that has a parent still binds position 1, as empty, when that parent is not sent.
  cases.push_back(
      {.name = "2372 without its parent",
       .id = 2372,
       .answer = rows(),
       .procedure = "sp_province_select_2372",
       .inputs = {"1="},
       .plain_answer = kEnvelope,
       .log = {"10:15:02 sp_province_select_2372", "10:15:02 sp_province_select_2372 Result = "}});

  // cfile contains "=", "+" and "/", so the case checks that such characters reach the database
  // unchanged.
  const Fields doc = {{"cp", "31"},          {"id_file", "5"},        {"nfile", "a.txt"},
                      {"pfile", "c:/x"},     {"cfile", "aGVsbG8=+/"}, {"Login_User_Token", "tok"},
                      {"Login_User_cp", "9"}};
  // Binding is by name. 2701 binds cp and not id_file; 2703 binds id_file and not cp. Their log
  // lines carry no blank before the name.
  cases.push_back({.name = "2701 store document",
                   .id = 2701,
                   .fields = doc,
                   .answer = rows(),
                   .procedure = "sp_doc_file_insert_2701",
                   .inputs = {"cp=31", "cfile=aGVsbG8=+/", "nfile=a.txt", "pfile=c:/x",
                              "Login_User_Token=tok", "Login_User_cp=9"},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02sp_doc_file_insert_2701_string"}});
  cases.push_back({.name = "2703 replace document",
                   .id = 2703,
                   .fields = doc,
                   .answer = rows(),
                   .procedure = "sp_doc_file_update_2703",
                   .inputs = {"id_file=5", "cfile=aGVsbG8=+/", "nfile=a.txt", "pfile=c:/x",
                              "Login_User_Token=tok", "Login_User_cp=9"},
                   .plain_answer = kEnvelope,
                   .log = {"10:15:02sp_doc_file_update_2703_string"}});
  {
    ScriptedAnswer content;
    content.columns = {{"cfile"}};
    content.rows = {{std::string("aGVsbG8=")}};
    // The answer is the cfile value of the first row itself, not an envelope. id_file, the token
    // and cp bind at positions 1 to 3.
    cases.push_back({.name = "2706 read document",
                     .id = 2706,
                     .fields = doc,
                     .answer = content,
                     .procedure = "sp_doc_file_select_cfile_2706",
                     .inputs = {"1=5", "2=tok", "3=9"},
                     .mode = open,
                     .plain_answer = "aGVsbG8=",
                     .log = {"10:15:02 sp_doc_file_select_cfile_2706"}});
  }
  return cases;
}

// The parameter is the coding mode; every case runs in modes 0, 1 and 2.
class RequestRows : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(RequestRows, EachRequestCallsItsProcedureAndAnswersCoded) {
  const std::int16_t mode = GetParam();
  for (RowCase& c : RowCases()) {
    SCOPED_TRACE(c.name + " in mode " + std::to_string(mode));
    ApiHarness h;
    h.settings.Coding_Mode = mode;
    h.console.Set(Switch::kLogService);
    h.database.Push(c.answer);
    // id goes first, then the case's fields in their listed order.
    Fields fields = {{"id", std::to_string(c.id)}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());

    const HttpResponse response = h.Post1(fields);

    const auto calls = h.database.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, c.procedure);
    EXPECT_EQ(calls[0].is_query, c.is_query);
    EXPECT_EQ(calls[0].mode, c.mode);
    EXPECT_EQ(Inputs(calls[0]), Sorted(c.inputs));
    EXPECT_EQ(calls[0].outputs, c.outputs);
    // The body must equal the encoding of the plain answer and must decode back to it, which in
    // mode 2 also exercises the split and join round trip.
    EXPECT_EQ(response.body, TransportEncode(c.plain_answer, mode));
    EXPECT_EQ(TransportDecode(response.body, mode), c.plain_answer);
    EXPECT_EQ(h.BodyLog(), c.log);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestRows, ::testing::Values(0, 1, 2));

// Without the kLogService switch, neither service log gets any line.
TEST(RequestBodies, LogLinesFollowTheSwitch) {
  ApiHarness h;
  h.database.Push(TripleRow(std::string("1")));
  h.Post1({{"id", "2371"}});
  EXPECT_TRUE(h.console.Lines(Memo::kService).empty());
  EXPECT_TRUE(h.console.Lines(Memo::kService2).empty());
}

TEST(RequestBodies, UpdateWithEmptyCpFailsAfterTheUpdateRan) {
  ApiHarness h;
  h.console.Set(Switch::kLogService);
  HttpResponse response;
  // With cp absent, the update still runs, binding "" at 1 and np at 2. Reading the empty cp as
  // the answer then throws ConversionError.
  EXPECT_THROW(h.listener1.Handle(FormRequest({{"id", "2224"}, {"np", "x"}}, 0), response),
               ConversionError);
  const auto calls = h.database.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "sp_per_update;1");
  EXPECT_EQ(calls[0].At(1), "");
  EXPECT_EQ(calls[0].At(2), "x");
  // Only the line written before the call is logged, and the JSON headers are already set when the
  // error is thrown.
  EXPECT_EQ(h.BodyLog(), std::vector<std::string>{"10:15:02 SP_Per_Update_2224"});
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(response.headers.size(), 4u);
}

TEST(RequestBodies, MainListShowsTheAnsweredEnvelope) {
  ApiHarness h;
  h.console.Set(Switch::kShowResponse);
  h.database.Push(TripleRow(std::string("1")));
  const HttpResponse response = h.Post1({{"id", "2221"}});
  // kShowResponse shows the plain envelope in a box; in mode 0 the body is that same text.
  EXPECT_EQ(h.console.Boxes(), std::vector<std::string>{kEnvelope});
  EXPECT_EQ(response.body, kEnvelope);
}

TEST(RequestBodies, DatabaseFailureEndsTheBodyWithoutAfterLine) {
  ApiHarness h;
  h.console.Set(Switch::kLogService);
  ScriptedAnswer failure;
  failure.error = "Could not find stored procedure 'sp_city_select_2373'";
  h.database.Push(failure);
  HttpResponse response;
  try {
    // The database's error propagates out of Handle as a std::runtime_error carrying the same
    // message.
    h.listener1.Handle(FormRequest({{"id", "2373"}}, 0), response);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'sp_city_select_2373'");
  }
  // Only the line logged before the call appears, and nothing is written to the body.
  EXPECT_EQ(h.BodyLog(), std::vector<std::string>{"10:15:02 sp_city_select_2373"});
  EXPECT_TRUE(response.body.empty());
}

TEST(RequestBodies, EmptyDocumentLeavesTheResponseWithoutContent) {
  ApiHarness h;
  ScriptedAnswer none;
  none.columns = {{"cfile"}};
  h.database.Push(none);
  // No row means no content, and unlike other answers no content type or charset either.
  const HttpResponse response = h.Post1({{"id", "2706"}, {"id_file", "404"}});
  EXPECT_FALSE(response.HasContent());
  EXPECT_TRUE(response.content_type.empty());
  EXPECT_TRUE(response.charset.empty());
}

TEST(RequestBodies, DocumentContentSurvivesStoreAndRead) {
  // Base64 content with "+" and "/" in coding mode 2: what is stored is what comes back.
  ApiHarness h;
  h.settings.Coding_Mode = 2;
  const std::string content = "iVBORw0KGgo+/AAAANSUhEUg==";
  h.Post1({{"id", "2701"}, {"cp", "31"}, {"cfile", content}});
  ASSERT_EQ(h.database.Calls().size(), 1u);
  // The stored value equals the sent text: "+" has not become a blank and mode 2 has not reordered
  // anything.
  EXPECT_EQ(h.database.Calls()[0].Named("cfile"), content);

  ScriptedAnswer stored;
  stored.columns = {{"cfile"}};
  stored.rows = {{content}};
  h.database.Push(stored);
  const HttpResponse response = h.Post1({{"id", "2706"}, {"id_file", "1"}});
  // Reading the document back and decoding in mode 2 returns the stored text exactly.
  EXPECT_EQ(TransportDecode(response.body, 2), content);
}

}  // namespace
}  // namespace veltra::testing
