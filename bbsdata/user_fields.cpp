#include "bbsdata/user_fields.hpp"

#include <cstring>

#include "bbsdata/cli.hpp"

namespace korva::bbsdata {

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
  const void* nul = std::memchr(bytes, 0, field.width);
  return {bytes, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : field.width};
}

void setText(UserRecord& user, const TextFieldInfo& field, std::string_view bytes) {
  char* out = reinterpret_cast<char*>(&user) + field.offset;
  std::memset(out, 0, field.width);
  std::memcpy(out, bytes.data(), bytes.size() < field.width ? bytes.size() : field.width - 1);
}

std::vector<ShownField> shownFields(std::uint32_t number, const UserRecord& user) {
  std::vector<ShownField> out;
  out.push_back({"number", std::to_string(number), true});
  for (const TextFieldInfo& f : kTextFields) out.push_back({f.key, shown(textOf(user, f)), false});
  out.push_back({"security", std::to_string(user.securityLevel.get()), true});
  out.push_back({"tally", std::to_string(user.tally.get()), true});
  // Bits 0 to 9, the flags the system carries: bit k is bit k mod 8 of byte k div 8.
  const unsigned flags = user.userFlags[0] | (static_cast<unsigned>(user.userFlags[1] & 0x03) << 8);
  out.push_back({"flags", std::to_string(flags), true});
  return out;
}

void applyChanges(UserRecord& user, const UserChanges& changes) {
  for (const auto& [field, bytes] : changes.texts) setText(user, *field, bytes);
  if (changes.hasSecurity) user.securityLevel.set(changes.security);
}

}  // namespace korva::bbsdata
