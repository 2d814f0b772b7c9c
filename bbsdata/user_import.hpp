// The users of an import file, as users list writes them: CSV with a header row
// (RFC 4180), or JSON, an array of objects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::bbsdata {

enum class ImportFormat { csv, json };

struct ImportValue {
  std::string text;     // as given, UTF-8; a JSON number, true, false or null as written
  bool string = true;   // false for a JSON value that is not a string
  bool typed = false;   // JSON: whether the value is a string tells its type; CSV: no field does
};

// One user of the file: the line where he begins, and his fields by their keys.
struct ImportRow {
  std::size_t line = 0;
  std::vector<std::pair<std::string, ImportValue>> fields;
};

// The rows of the file, read whole. `keys` are the columns (or object keys) a row may
// have. Anything else is refused (status 2), naming `source` and the line: a fault of
// the format, a key that is not one of `keys` or is given twice, a CSV row whose
// number of fields is not the header's, and a CSV header without "name".
std::vector<ImportRow> readImport(ImportFormat format, std::string_view bytes, const std::string& source,
                                  const std::vector<std::string>& keys);

// The format of standard input, from its first byte that is not a blank (a UTF-8 byte
// order mark passed over): '[' is JSON, anything else CSV.
ImportFormat sniffedFormat(std::string_view bytes);

}  // namespace korva::bbsdata
