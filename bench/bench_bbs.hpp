// The main node directory the benchmarks run on, in the temporary directory.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/user_record.hpp"

namespace korva {

// A new directory named after `name` holding SYSDAT1.DAT (one record of zero bytes),
// MWORK and MWORK/USERS.DAT with `users`; the caller removes it.
inline std::filesystem::path makeBenchBbs(const std::string& name, const std::vector<UserRecord>& users) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / ("korva-" + name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror(("makeBenchBbs: mkdtemp for " + name).c_str());
    std::abort();
  }
  const fs::path dir = pattern;
  fs::create_directory(dir / "MWORK");
  std::ofstream(dir / "SYSDAT1.DAT", std::ios::binary) << std::string(4096, '\0');
  std::ofstream(dir / "MWORK" / "USERS.DAT", std::ios::binary)
      .write(reinterpret_cast<const char*>(users.data()), std::streamsize(users.size() * sizeof(UserRecord)));
  return dir;
}

}  // namespace korva
