/*
 * Makes a temporary directory under the first mount and names it again under the second.
 */
#include "testing/network_share.hpp"

#include <cstdlib>
#include <filesystem>

namespace korva::testing {

// first_ is declared before second_, so its path exists here: /a/x with second mount /b gives
// /b/x.
SharedDir::SharedDir(const std::string& firstMount, const std::string& secondMount)
    : first_(firstMount),
      second_((std::filesystem::path(secondMount) / std::filesystem::path(first_.path()).filename()).string()) {}

bool mountsNamed(const char* first, const char* second, std::string* firstMount, std::string* secondMount) {
  const char* a = std::getenv(first);
  const char* b = std::getenv(second);
  if (!a || !*a || !b || !*b) return false;
  if (firstMount) *firstMount = a;
  if (secondMount) *secondMount = b;
  return true;
}

}  // namespace korva::testing
