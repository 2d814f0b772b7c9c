// A conference's message headers, MWORK\M%04d.HDR under the main node, and its
// companion files: the searches by message number over the header records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "datafiles/record_file.hpp"
#include "records/message_header.hpp"

namespace korva {

// Header files are searched as files of at most 32767 records: record numbers are
// signed 16-bit, and records past the 32767th are out of the searches' reach.
inline constexpr std::int32_t kMaxHeaderRecords = 32767;

// Opens MWORK\M%04d.HDR of the conference on `file`, as every record file is
// opened: created when missing, "Unable to open: %s" through `fatalHandler`.
void openMessageHeaders(RecordFile<MessageHeader>& file, std::int16_t conference);

// Opens the conference's companion file MWORK\M%04d.<extension> for reading and
// writing, sharing deny none, created empty when missing and never emptied. The path
// is not upper-cased. Without a stream it calls `fatalHandler` with "Unable to open: %s"
// and returns null. The caller owns the stream and closes it with `closeStream`.
std::FILE* openMessageFile(std::int16_t conference, std::string_view extension);

// The record number of a header whose `messageNumber` is `number`, or -1. With
// several such headers it is the one the bisection meets, not necessarily the first.
std::int16_t findHeader(RecordFile<MessageHeader>& file, std::int32_t number);

// The record of a header numbered `number`, else of the first with a greater number;
// -1 when there is none.
std::int16_t findHeaderFrom(RecordFile<MessageHeader>& file, std::int32_t number);

// The first record, from where the bisection for `number` ends, whose `messageNumber`
// is at least `number` and whose `matchValue` is `value`; -1 when there is none.
// The value to match comes before the message number.
std::int16_t findHeaderMatching(RecordFile<MessageHeader>& file, std::uint32_t value,
                                std::int32_t number);

}  // namespace korva
