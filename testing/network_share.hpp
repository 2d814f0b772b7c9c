// A network share seen through two mounts, as two machines see it: the mounts that
// testing/gluster/rig.sh names in the environment of what it runs.
#pragma once

#include <string>

#include "testing/temp_dir.hpp"

namespace korva::testing {

// A fresh directory on a share, named through each of its two mounts, removed with
// everything in it when the object goes away.
class SharedDir {
 public:
  SharedDir(const std::string& firstMount, const std::string& secondMount);
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;

  const std::string& first() const { return first_.path(); }  // through the first mount
  const std::string& second() const { return second_; }       // the same directory through the second

 private:
  TempDir first_;
  std::string second_;
};

// The two mounts of a share that the rig names in the environment variables
// `first` and `second` (each output may be null); false when either is unset.
bool mountsNamed(const char* first, const char* second, std::string* firstMount, std::string* secondMount);

// The variables of the share with the settings nodes need, and of one with Gluster's
// default client caching.
inline constexpr const char* kShareMount1 = "KORVA_SHARE_MOUNT1";
inline constexpr const char* kShareMount2 = "KORVA_SHARE_MOUNT2";
inline constexpr const char* kCachingMount1 = "KORVA_CACHING_MOUNT1";
inline constexpr const char* kCachingMount2 = "KORVA_CACHING_MOUNT2";

// Why a test of two mounts is skipped when the variables are not set.
inline constexpr const char* kNoMountsReason =
    "no network share named: run it through testing/gluster/rig.sh (KORVA_SHARE_MOUNT1 and 2 unset)";

}  // namespace korva::testing
