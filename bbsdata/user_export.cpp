/*
 * Turns rows of shown fields into text on a stream, as aligned columns, CSV or a JSON array. The
 * rows come ready decoded from shownFields, and the table and CSV writers call it once more, on an
 * empty record, for their column titles, so titles and cells share one order. The table needs two
 * passes over the rows, the first to find the widest cell of each column; the other two forms are
 * written row by row.
 */
#include "bbsdata/user_export.hpp"

#include <algorithm>
#include <string>

namespace korva::bbsdata {

namespace {

// Characters on a terminal: every code-page character is one column wide.
std::size_t columns(const std::string& utf8) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the rest are counted: "é" is C3 A9,
  // two bytes, and gives 1.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void writeTable(std::FILE* out, const std::vector<std::vector<ShownField>>& users) {
  // The header's size also bounds the loops over each row below, so a row must hold at least as
  // many fields as shownFields gives.
  const std::vector<ShownField> header = shownFields(0, UserRecord{});
  const std::size_t n = header.size();
  std::vector<std::size_t> width(n);
  for (std::size_t i = 0; i < n; ++i) width[i] = columns(header[i].key);
  for (const auto& row : users)
    for (std::size_t i = 0; i < n; ++i) width[i] = std::max(width[i], columns(row[i].value));

  const auto line = [&](auto cell) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      const auto [value, rightAligned] = cell(i);
      const std::string pad(width[i] - columns(value), ' ');
      text += rightAligned ? pad + value : value + pad;
      if (i + 1 < n) text += "  ";
    }
    // Cuts the padding after the last visible cell. For a line of blanks alone find_last_not_of
    // gives npos, npos + 1 wraps to 0, and the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", text.c_str());
  };
  line([&](std::size_t i) { return std::pair<std::string, bool>(header[i].key, header[i].isNumber); });
  for (const auto& row : users) line([&](std::size_t i) { return std::pair<std::string, bool>(row[i].value, row[i].isNumber); });
}

void writeCsv(std::FILE* out, const std::vector<std::vector<ShownField>>& users) {
  const std::vector<ShownField> header = shownFields(0, UserRecord{});
  std::string line;
  for (std::size_t i = 0; i < header.size(); ++i) line += (i ? "," : "") + std::string(header[i].key);
  std::fprintf(out, "%s\r\n", line.c_str());
  for (const auto& row : users) {
    line.clear();
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + csvField(row[i].value);
    std::fprintf(out, "%s\r\n", line.c_str());
  }
}

void writeJson(std::FILE* out, const std::vector<std::vector<ShownField>>& users) {
  std::fputs("[", out);
  for (std::size_t u = 0; u < users.size(); ++u) {
    std::string object = u ? ",\n  {" : "\n  {";
    for (std::size_t i = 0; i < users[u].size(); ++i) {
      const ShownField& f = users[u][i];
      // Numbers go out bare, so readers see JSON numbers; the value must already be valid decimal
      // text.
      object += (i ? ", " : "") + jsonString(f.key) + ": " + (f.isNumber ? f.value : jsonString(f.value));
    }
    std::fprintf(out, "%s}", object.c_str());
  }
  // With no users the output is "[]" on one line, since no object has begun a new one.
  std::fputs(users.empty() ? "]\n" : "\n]\n", out);
}

}  // namespace korva::bbsdata
