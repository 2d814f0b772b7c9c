#include "messages/header_search.hpp"

#include <algorithm>
#include <string>

#include "datafiles/fatal.hpp"
#include "datafiles/file_names.hpp"
#include "shareio/shared_open.hpp"

namespace korva {

namespace {

using HeaderFile = RecordFile<MessageHeader>;

// Where the bisection for a number ends. `point` is the last record it read (the
// hit, when there was one), 0 when it read none; `readFailed` when a record could
// not be read, so that nothing can be said of the file.
struct Landing {
  std::int32_t point = 0;
  bool hit = false;
  bool readFailed = false;
};

std::int32_t searchedCount(const HeaderFile& file) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(file.count(), kMaxHeaderRecords));
}

Landing bisect(HeaderFile& file, std::int32_t n, std::int32_t number) {
  Landing landing;
  std::int32_t lo = 1, hi = n;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (!file.read(mid)) {
      landing.readFailed = true;
      return landing;
    }
    landing.point = mid;
    const std::int32_t k = file.recordBuffer.messageNumber.get();
    if (k <= number) lo = mid + 1;
    else hi = mid - 1;
    if (k == number) {
      landing.hit = true;
      return landing;
    }
  }
  return landing;
}

// Reads on from the landing point and returns the first record that `wanted` accepts.
template <typename Wanted>
std::int16_t scanFrom(HeaderFile& file, std::int32_t n, std::int32_t number, Wanted wanted) {
  if (n == 0) return -1;
  const Landing landing = bisect(file, n, number);
  if (landing.readFailed) return -1;
  for (std::int32_t r = landing.point; r <= n; ++r) {
    if (!file.read(r)) return -1;
    if (wanted(file.recordBuffer)) return static_cast<std::int16_t>(r);
  }
  return -1;
}

}  // namespace

void openMessageHeaders(HeaderFile& file, std::int16_t conference) {
  file.open(messageFilePath(conference, "HDR"));
}

std::FILE* openMessageFile(std::int16_t conference, std::string_view extension) {
  const std::string path = messageFilePath(conference, extension);
  std::FILE* stream = sharedOpenForUpdate(path.c_str(), kDenyNone);
  if (!stream) fatalHandler("Unable to open: %s", path.c_str());
  return stream;
}

std::int16_t findHeader(HeaderFile& file, std::int32_t number) {
  const Landing landing = bisect(file, searchedCount(file), number);
  return landing.hit ? static_cast<std::int16_t>(landing.point) : -1;
}

std::int16_t findHeaderFrom(HeaderFile& file, std::int32_t number) {
  return scanFrom(file, searchedCount(file), number,
                  [&](const MessageHeader& h) { return h.messageNumber.get() >= number; });
}

std::int16_t findHeaderMatching(HeaderFile& file, std::uint32_t value, std::int32_t number) {
  return scanFrom(file, searchedCount(file), number, [&](const MessageHeader& h) {
    return h.messageNumber.get() >= number && h.matchValue.get() == value;
  });
}

}  // namespace korva
