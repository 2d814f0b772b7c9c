// A platform that passes every call on to another one; a fake or a counting
// platform derives from it and overrides only what it changes.
#pragma once

#include "platform/platform.hpp"

namespace korva {

// Forwarding goes one way: when the target calls one of its own methods inside a call, that inner
// call does not come back to an override in the derived class. A derived class sees just what is
// called through it.
class ForwardingPlatform : public Platform {
 public:
  // Keeps a reference and owns nothing, so the target must outlive this object. Passing another
  // forwarding platform stacks the two.
  explicit ForwardingPlatform(Platform& target = systemPlatform()) : target_(target) {}

  std::uint8_t shareInstallCheck() override { return target_.shareInstallCheck(); }
  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing, OpenDisposition disposition,
                        OpenError* error) override {
    return target_.openShared(path, mode, sharing, disposition, error);
  }
  std::FILE* openPlain(const char* path, const char* mode) override { return target_.openPlain(path, mode); }
  int close(std::FILE* stream) override { return target_.close(stream); }
  // FakePlatform leaves this one alone, so reads go straight through and appear in none of its
  // records.
  std::size_t readAt(std::FILE* stream, void* buffer, std::size_t length, std::uint64_t offset) override {
    return target_.readAt(stream, buffer, length, offset);
  }
  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length,
                      std::uint64_t offset) override {
    return target_.writeAt(stream, buffer, length, offset);
  }
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return target_.lockRegion(stream, offset, length, kind);
  }
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    return target_.unlockRegion(stream, offset, length);
  }
  LockResult testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return target_.testRegion(stream, offset, length, kind);
  }
  std::string lockHolder(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    return target_.lockHolder(stream, offset, length);
  }
  // Really waits if the target does; FakePlatform overrides it without forwarding, which is what
  // keeps its tests from sleeping.
  void pause(unsigned milliseconds) override { target_.pause(milliseconds); }
  bool exists(const char* path) override { return target_.exists(path); }
  std::int64_t fileLengthAt(const char* path) override { return target_.fileLengthAt(path); }
  bool isSameFile(std::FILE* stream, const char* path) override { return target_.isSameFile(stream, path); }
  bool getFileTime(std::FILE* stream, FileTime* time) override { return target_.getFileTime(stream, time); }
  bool setFileTime(std::FILE* stream, const FileTime& time) override { return target_.setFileTime(stream, time); }
  std::int64_t fileLength(std::FILE* stream) override { return target_.fileLength(stream); }
  bool truncateFile(std::FILE* stream, std::uint64_t length) override { return target_.truncateFile(stream, length); }
  // The Replacement filled in here is later handed to replaceFile or discardReplacement, so the
  // three should reach the same target.
  ReplaceError createReplacement(const char* path, Replacement* replacement) override {
    return target_.createReplacement(path, replacement);
  }
  void beginSync(std::FILE* stream) override { target_.beginSync(stream); }
  bool syncFile(std::FILE* stream) override { return target_.syncFile(stream); }
  ReplaceError replaceFile(Replacement& replacement) override { return target_.replaceFile(replacement); }
  void discardReplacement(Replacement& replacement) override { target_.discardReplacement(replacement); }
  bool removeFile(const char* path) override { return target_.removeFile(path); }

 protected:
  // An override reaches the real work through this. Calling its own method by name instead would
  // enter the override again and recurse without end.
  Platform& target() { return target_; }

 private:
  // A reference cannot be rebound, so the target is fixed for the object's life and a copy shares
  // it.
  Platform& target_;
};

}  // namespace korva
