/*
 * Puts into words what a wait is for and who holds it up, and defines the handler the notices go
 * to.
 */
#include "shareio/wait_notice.hpp"

#include "platform/platform.hpp"

namespace korva {

WaitHandler waitHandler = nullptr;

std::string waitedFor(const WaitSubject& subject, std::uint64_t offset, std::uint64_t length) {
  const std::string file = subject.path.empty() ? std::string("a file") : std::string(subject.path);
  if (subject.record > 0) return "record " + std::to_string(subject.record) + " of " + file;
  // Must come before the byte range: with offset 0 and length 0 the last byte's number would wrap
  // around.
  if (length == 0) return file;
  return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length - 1) + " of " + file;
}

std::string heldBy(std::FILE* stream, std::uint64_t offset, std::uint64_t length) {
  const std::string holder = platform().lockHolder(stream, offset, length);
  return holder.empty() ? "another process" : holder;
}

}  // namespace korva
