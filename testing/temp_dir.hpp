// Temporary directories and whole-file helpers for tests.
#pragma once

#include <string>

namespace korva::testing {

// A fresh directory under the system's temporary directory, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
void makeDirectory(const std::string& path);
long fileSize(const std::string& path);  // -1 when missing


}  // namespace korva::testing
