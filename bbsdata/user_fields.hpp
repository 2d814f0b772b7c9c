// The named fields of a user record, as bbsdata shows and changes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/user_record.hpp"

namespace korva::bbsdata {

// A text field: its key in output and its option ("--" + key), where it lies, its width.
struct TextFieldInfo {
  const char* key;
  std::size_t offset;
  std::size_t width;
};

// name, alias, address1, address2, city, state, country, zip, phone, in record order.
extern const std::vector<TextFieldInfo> kTextFields;

std::string_view textOf(const UserRecord& user, const TextFieldInfo& field);
// Stores `bytes` (which codePageText has made fit) and zeroes the rest of the field.
void setText(UserRecord& user, const TextFieldInfo& field, std::string_view bytes);

// Bits 0 to 9 of `userFlags`, the flags the system carries without reading them.
inline constexpr unsigned kFlagsMask = 0x3FF;

// One field of one user for output: text decoded to UTF-8, numbers in decimal.
struct ShownField {
  const char* key;
  std::string value;
  bool isNumber;
};

// number, the text fields, security, tally, flags: every field the system names.
std::vector<ShownField> shownFields(std::uint32_t number, const UserRecord& user);

// The changes that users add, users set and users import were given: each text
// already checked and in the code page, and the numbers that were given.
struct UserChanges {
  std::vector<std::pair<const TextFieldInfo*, std::string>> texts;
  bool hasSecurity = false, hasTally = false, hasFlags = false;
  std::int16_t security = 0;
  std::uint32_t tally = 0;
  std::uint16_t flags = 0;  // bits 0 to 9
};

// Fields by their keys ("city", "security") with their values as given, in UTF-8.
using FieldValues = std::map<std::string, std::string>;

// The changes that `values` gives; a key that is no field's is passed over. Each value
// is checked as its field needs, and refused (status 2) naming `what(key)`: a text the
// code page lacks or that is longer than its field, a number outside its field's range,
// and a name or alias that is blank or has blanks before or after it (an empty alias
// is none; whether an empty name is, the caller says).
UserChanges parseChanges(const FieldValues& values, const std::function<std::string(const std::string& key)>& what);

// The text given for the field `key`, in the code page; null when there is none.
const std::string* changedText(const UserChanges& changes, const char* key);

void applyChanges(UserRecord& user, const UserChanges& changes);

}  // namespace korva::bbsdata
