// Windows has neither FIFOs nor devices in its file system, nor a user to drop to:
// the tests that need them are left out there.
#include "testing/temp_dir.hpp"

namespace korva::testing {

bool makeFifo(const std::string&) { return false; }
bool makeNullDevice(const std::string&) { return false; }

UnprivilegedPlace::UnprivilegedPlace() = default;
UnprivilegedPlace::~UnprivilegedPlace() = default;
bool UnprivilegedPlace::separateUser() const { return false; }
std::string UnprivilegedPlace::copyProgram(const std::string&) const { return ""; }

}  // namespace korva::testing
