/*
 * Ties the fixed-width bytes of a user record to named fields. One table of keys, offsets and
 * widths drives the reading, showing, checking and storing of the texts, while security, tally and
 * flags are handled one by one. A change takes two steps: parseChanges checks the given values
 * with no record at hand, and applyChanges later writes them into a record, leaving fields that
 * were not given as they were.
 */
#include "bbsdata/user_fields.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "bbsdata/cli.hpp"

namespace korva::bbsdata {

// The key is the member's own name, so renaming a text member of UserRecord also renames its
// output key and its option.
#define KORVA_TEXT_FIELD(f) \
  TextFieldInfo { #f, offsetof(UserRecord, f), sizeof(UserRecord::f) }

const std::vector<TextFieldInfo> kTextFields = {
    KORVA_TEXT_FIELD(name),    KORVA_TEXT_FIELD(alias), KORVA_TEXT_FIELD(address1),
    KORVA_TEXT_FIELD(address2), KORVA_TEXT_FIELD(city),  KORVA_TEXT_FIELD(state),
    KORVA_TEXT_FIELD(country), KORVA_TEXT_FIELD(zip),   KORVA_TEXT_FIELD(phone),
};

#undef KORVA_TEXT_FIELD

std::string_view textOf(const UserRecord& user, const TextFieldInfo& field) {
  const char* bytes = reinterpret_cast<const char*>(&user) + field.offset;
  // A text that fills its field has no zero byte, and then the width is its length. The view
  // points into the record, so it lasts only while the record does and follows changes to it.
  const void* nul = std::memchr(bytes, 0, field.width);
  return {bytes, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : field.width};
}

void setText(UserRecord& user, const TextFieldInfo& field, std::string_view bytes) {
  char* out = reinterpret_cast<char*>(&user) + field.offset;
  std::memset(out, 0, field.width);
  // Copies at most width - 1 bytes over the zeroed field, so a zero byte remains at the end.
  std::memcpy(out, bytes.data(), bytes.size() < field.width ? bytes.size() : field.width - 1);
}

std::vector<ShownField> shownFields(std::uint32_t number, const UserRecord& user) {
  std::vector<ShownField> out;
  out.push_back({"number", std::to_string(number), true});
  for (const TextFieldInfo& f : kTextFields) out.push_back({f.key, shown(textOf(user, f)), false});
  out.push_back({"security", std::to_string(user.securityLevel.get()), true});
  out.push_back({"tally", std::to_string(user.tally.get()), true});
  // Bits 0 to 9, the flags the system carries: bit k is bit k mod 8 of byte k div 8.
  const unsigned flags = (user.userFlags[0] | (static_cast<unsigned>(user.userFlags[1]) << 8)) & kFlagsMask;
  // Bytes 0x05 and 0x02 make 0x205, shown as 517.
  out.push_back({"flags", std::to_string(flags), true});
  return out;
}

namespace {

// A name or alias with a blank at either end (or of blanks alone) looks like another
// user's in every list while no lookup finds it by what is shown.
void mustHaveNoOuterBlanks(const std::string& bytes, const std::string& what, const std::string& typed) {
  const auto blank = [](char c) { return c == ' ' || static_cast<unsigned char>(c) == 0xFF; };  // 0xFF: no-break space
  if (bytes.empty() || (!blank(bytes.front()) && !blank(bytes.back()))) return;
  const bool allBlank = std::all_of(bytes.begin(), bytes.end(), blank);
  refuse(what + ": \"" + typed + "\" " + (allBlank ? "is blank" : "has blanks before or after it"));
}

}  // namespace

UserChanges parseChanges(const FieldValues& values, const std::function<std::string(const std::string& key)>& what) {
  UserChanges changes;
  for (const TextFieldInfo& f : kTextFields) {
    const auto it = values.find(f.key);
    if (it == values.end()) continue;
    // Converted before the blank check, which looks for the code page's no-break space, 0xFF, and
    // not its UTF-8 form.
    std::string bytes = codePageText(it->second, what(f.key), f.width);
    if (f.offset == offsetof(UserRecord, name) || f.offset == offsetof(UserRecord, alias))
      mustHaveNoOuterBlanks(bytes, what(f.key), it->second);
    // Keeps the address of the table's entry, which stays valid because kTextFields is const and
    // is not resized.
    changes.texts.emplace_back(&f, std::move(bytes));
  }
  const auto number = [&](const char* key, std::int64_t lo, std::int64_t hi, bool* has) -> std::int64_t {
    const auto it = values.find(key);
    *has = it != values.end();
    // An absent key gives 0 with *has false, so a 0 that was given can be told from none.
    return *has ? parseNumber(it->second, what(key), lo, hi) : 0;
  };
  changes.security = static_cast<std::int16_t>(number("security", INT16_MIN, INT16_MAX, &changes.hasSecurity));
  changes.tally = static_cast<std::uint32_t>(number("tally", 0, UINT32_MAX, &changes.hasTally));
  changes.flags = static_cast<std::uint16_t>(number("flags", 0, kFlagsMask, &changes.hasFlags));
  return changes;
}

const std::string* changedText(const UserChanges& changes, const char* key) {
  for (const auto& [f, bytes] : changes.texts)
    if (std::string(f->key) == key) return &bytes;
  return nullptr;
}

void applyChanges(UserRecord& user, const UserChanges& changes) {
  for (const auto& [field, bytes] : changes.texts) setText(user, *field, bytes);
  if (changes.hasSecurity) user.securityLevel.set(changes.security);
  if (changes.hasTally) user.tally.set(changes.tally);
  if (changes.hasFlags) {  // bits 10 to 79 stay as they are
    user.userFlags[0] = static_cast<std::uint8_t>(changes.flags & 0xFF);
    // Flags 517 (0x205) put 0x05 in byte 0 and 2 in the low two bits of byte 1, whose upper six
    // bits are kept.
    user.userFlags[1] = static_cast<std::uint8_t>((user.userFlags[1] & ~0x03) | (changes.flags >> 8));
  }
}

}  // namespace korva::bbsdata
