// The main node directory the benchmarks run on, in the temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/processes.hpp"
#include "records/user_record.hpp"

namespace korva {

// A new directory named after `name` holding SYSDAT1.DAT (one record of zero bytes),
// MWORK and MWORK/USERS.DAT with `users`; the caller removes it.
inline std::filesystem::path makeBenchBbs(const char* name, const std::vector<UserRecord>& users) {
  const std::filesystem::path dir = bench::makeTempDir(name);
  std::filesystem::create_directory(dir / "MWORK");
  const std::string sysdat(4096, '\0');
  bench::writeBytes(dir / "SYSDAT1.DAT", sysdat.data(), sysdat.size());
  bench::writeBytes(dir / "MWORK" / "USERS.DAT", users.data(), users.size() * sizeof(UserRecord));
  return dir;
}

}  // namespace korva
