/*
 * Holds the base paths and joins names to them as text, without looking at the disk.
 */
#include "datafiles/paths.hpp"

#include "platform/platform.hpp"

namespace korva {

std::string mainNodePath;
std::string nodePath;

std::string buildPath(std::string_view base, std::string_view relative) {
  std::string out(base);
  // The empty test comes first because `back()` needs at least one character.
  if (out.empty() || !isSeparator(out.back())) out += kNativeSeparator;
  for (char c : relative) out += c == '\\' ? kNativeSeparator : c;
  return out;
}

std::int16_t fileExists(const std::string& path) { return platform().exists(path.c_str()) ? 1 : 0; }

}  // namespace korva
