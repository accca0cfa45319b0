// The eighteen code-list requests as listener 1 answers them, written out here once for the
// tests (independently of the service's own table in src/api/lookup_requests.cpp): the
// procedure each calls, the parent field it passes (nullptr: none) and its log literal.
#pragma once

namespace veltra::testing {

struct CodeList {
  int id;
  const char* procedure;
  const char* parent;
  const char* literal;
};

inline constexpr CodeList kCodeLists[] = {
    {2351, "sp_weekly_select", nullptr, " sp_weekly_select_2351"},
    {2352, "sp_ser_select", nullptr, " sp_ser_select_2352"},
    {2371, "sp_country_select_2371", nullptr, " sp_country_select_2371"},
    {2372, "sp_province_select_2372", "ccountry", " sp_province_select_2372"},
    {2373, "sp_city_select_2373", "cprovince", " sp_city_select_2373"},
    {2374, "sp_per_sex_select_2374", nullptr, " sp_per_sex_select_2374"},
    {2375, "sp_per_edu_select_2375", nullptr, " sp_per_edu_select_2375"},
    {2376, "sp_per_mar_select_2376", nullptr, " sp_per_mar_select_2376"},
    {2377, "sp_per_job_select_2377", nullptr, " sp_per_job_select_2377"},
    {2378, "sp_per_rel_select_2378", nullptr, " sp_per_rel_select_2378"},
    {2379, "sp_per_ser_loc_select_2379", nullptr, " sp_per_ser_loc_select_2379"},
    {2380, "sp_per_rff_select_2380", nullptr, " sp_per_rff_select_2380"},
    {2381, "sp_per_bnk_select_2381", nullptr, " sp_per_bnk_select_2381"},
    {2382, "sp_per_group_select_2382", nullptr, " sp_per_group_select_2382"},
    {2383, "sp_per_group_sub_select_2383", "cg", " sp_per_group_sub_select_2383"},
    {2384, "sp_insura_select_2384", nullptr, " sp_insura_select_2384"},
    {2385, "sp_insura_sub_select_2385", "c_insura", " sp_insura_sub_select_2385"},
    {2386, "sp_per_intro_select_2386", nullptr, " sp_per_intro_select_2386"},
};

}  // namespace veltra::testing
