// Temporary directories and whole-file helpers for tests.
#pragma once

#include <cstdint>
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
  // path() joined to `relative` with the native separator, which also replaces every '/' of it.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
void makeDirectory(const std::string& path);
std::int64_t fileSize(const std::string& path);  // -1 when missing

// The letters a to z of `text` upper-cased, as the system shows the paths it opens.
std::string upperCased(std::string text);

}  // namespace korva::testing
