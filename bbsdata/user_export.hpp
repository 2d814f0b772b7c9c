// The users in the forms that today's tools read: aligned columns, CSV, JSON, and
// the USER.LST blocks as they stand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bbsdata/user_fields.hpp"

namespace korva::bbsdata {

enum class ListFormat { table, csv, json, lst };

// Every user, in USERS.DAT order, as the rows of shownFields.
void writeTable(std::FILE* out, const std::vector<std::vector<ShownField>>& users);
void writeCsv(std::FILE* out, const std::vector<std::vector<ShownField>>& users);
void writeJson(std::FILE* out, const std::vector<std::vector<ShownField>>& users);

}  // namespace korva::bbsdata
