// The named fields of a user record, as bbsdata shows and changes them.
#pragma once

#include <cstddef>
#include <cstdint>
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

// One field of one user for output: text decoded to UTF-8, numbers in decimal.
struct ShownField {
  const char* key;
  std::string value;
  bool isNumber;
};

// number, the text fields, security, tally, flags: every field the system names.
std::vector<ShownField> shownFields(std::uint32_t number, const UserRecord& user);

// The changes that users add and users set were given: each text already checked
// and in the code page, and --security when it was given.
struct UserChanges {
  std::vector<std::pair<const TextFieldInfo*, std::string>> texts;
  bool hasSecurity = false;
  std::int16_t security = 0;
};
void applyChanges(UserRecord& user, const UserChanges& changes);

}  // namespace korva::bbsdata
