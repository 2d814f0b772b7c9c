/*
 * Reads an import file held in memory into rows of keyed text values, from CSV or from JSON. Both
 * readers share a base that steps through the bytes, counts lines, and ends with a refusal naming
 * the source and line at the first fault, so a caller gets the rows of the whole file or none.
 * Keys are checked against the caller's list as they are met. Values stay text here, with marks
 * telling whether the format gave them a type; judging them against their fields is left to the
 * caller.
 */
#include "bbsdata/user_import.hpp"

#include <algorithm>

#include "bbsdata/cli.hpp"
#include "util/cp437.hpp"

namespace korva::bbsdata {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The marks are passed over here for both the readers and sniffedFormat. Input shorter than the
// mark compares unequal and is returned whole.
std::string_view withoutMark(std::string_view bytes) {
  return bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? bytes.substr(kByteOrderMark.size()) : bytes;
}

// Where a reader is in the file, for its refusals.
class Reader {
 public:
  // Keeps a view of the bytes and references to the other two arguments, so all of them must
  // outlive the reader.
  Reader(std::string_view bytes, const std::string& source, const std::vector<std::string>& keys)
      : in_(withoutMark(bytes)), source_(source), keys_(keys) {}

  [[noreturn]] void fault(const std::string& what, std::size_t line = 0) const {
    refuse(source_ + " line " + std::to_string(line ? line : line_) + ": " + what);
  }

  // The key must be one of the keys, once in `seen`.
  void mustBeNew(const std::string& key, std::vector<std::string>& seen, const char* what, std::size_t line) const {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
      std::string known;
      for (const std::string& k : keys_) known += (known.empty() ? "" : ", ") + k;
      fault(std::string("unknown ") + what + " \"" + key + "\" (the " + what + "s are " + known + ")", line);
    }
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      fault(std::string("the ") + what + " \"" + key + "\" is given twice", line);
    seen.push_back(key);
  }

 protected:
  bool atEnd() const { return at_ >= in_.size(); }
  // A zero byte in the file gives the same '\0' as the end, so the end must be told by atEnd.
  char peek() const { return atEnd() ? '\0' : in_[at_]; }
  char next() {
    // There is no check for the end here: a caller must know that a byte is left. Lines are
    // counted at the line feed, so CR LF counts once.
    const char c = in_[at_++];
    if (c == '\n') ++line_;
    return c;
  }

  std::string_view in_;
  std::size_t at_ = 0, line_ = 1;

 private:
  const std::string& source_;
  const std::vector<std::string>& keys_;
};

// RFC 4180: fields separated by commas, records by CR LF (or LF alone), a field in
// double quotes when it holds a comma, a quote or a line break, its quotes doubled.
class CsvReader : Reader {
 public:
  using Reader::Reader;

  std::vector<ImportRow> rows() {
    std::vector<std::string> header;
    std::size_t headerLine = 0;
    if (!record(&header, &headerLine)) fault("no header row");
    std::vector<std::string> seen;
    for (const std::string& key : header) mustBeNew(key, seen, "column", headerLine);
    if (std::find(header.begin(), header.end(), "name") == header.end())
      fault("the header row has no \"name\" column", headerLine);

    std::vector<ImportRow> out;
    std::vector<std::string> fields;
    for (std::size_t line = 0; record(&fields, &line);) {
      // A row that is short or long is refused, since the loop below pairs fields with header
      // columns by position.
      if (fields.size() != header.size())
        fault(std::to_string(fields.size()) + " fields where the header row has " + std::to_string(header.size()),
              line);
      ImportRow& row = out.emplace_back();
      row.line = line;
      // Moving the texts out is harmless to the next round, because record() clears the vector
      // first. CSV values are marked untyped, as "12" may be text or a number.
      for (std::size_t i = 0; i < fields.size(); ++i)
        row.fields.push_back({header[i], {std::move(fields[i]), true, false}});
    }
    return out;
  }

 private:
  // The next record, passing over empty lines; false at the end of the file.
  bool record(std::vector<std::string>* fields, std::size_t* line) {
    // Only LF or CR LF alone makes an empty line; a line of spaces is a record with one field.
    while (!atEnd() && (peek() == '\n' || (peek() == '\r' && at_ + 1 < in_.size() && in_[at_ + 1] == '\n')))
      while (next() != '\n') {
      }
    if (atEnd()) return false;
    *line = line_;
    fields->clear();
    for (;;) {
      fields->push_back(field());
      // The end is tested after a field, not before, so "a," at the end of the file still gives
      // two fields, the second empty.
      if (atEnd()) return true;
      const char c = next();
      if (c == ',') continue;
      // A carriage return ends a record only together with a line feed; one at the very end of the
      // file is a fault too.
      if (c == '\r' && peek() == '\n') next();
      else if (c != '\n') fault("a carriage return without a line feed");
      return true;
    }
  }

  // A field, up to the comma or line end that follows it (left for the caller).
  std::string field() {
    std::string text;
    if (peek() != '"') {
      while (!atEnd() && peek() != ',' && peek() != '\r' && peek() != '\n') {
        // Blanks count as part of a field, so in a, "b" the second field begins with a space and
        // its quote is refused.
        if (peek() == '"') fault("a quote inside a field that does not begin with one");
        text += next();
      }
      return text;
    }
    // Kept for the refusal below: a quote left open runs to the end of the file, far from where
    // the mistake is.
    const std::size_t opened = line_;
    next();
    for (;;) {
      if (atEnd()) fault("a quoted field that does not end", opened);
      const char c = next();
      if (c != '"') {
        text += c;
      } else if (peek() == '"') {
        // The second quote of a pair is the one stored: "a""b" gives a"b.
        text += next();
      } else {
        break;
      }
    }
    if (!atEnd() && peek() != ',' && peek() != '\r' && peek() != '\n')
      fault("after a closing quote, a comma or the end of the line");
    return text;
  }
};

// RFC 8259, as far as an array of objects of strings and numbers goes.
class JsonReader : Reader {
 public:
  using Reader::Reader;

  std::vector<ImportRow> rows() {
    std::vector<ImportRow> out;
    expect('[', "an array of users, [ ... ]");
    if (!take(']')) {
      // After a comma another object must follow, so [{},] is refused by the expect('{') in
      // object().
      do {
        out.push_back(object());
      } while (take(','));
      expect(']', "a comma or ] after a user");
    }
    blanks();
    if (!atEnd()) fault("text after the closing ]");
    return out;
  }

 private:
  void blanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) next();
  }
  bool take(char c) {
    blanks();
    // The test of atEnd keeps the '\0' that peek gives at the end from being taken for a byte of
    // the file.
    if (peek() != c || atEnd()) return false;
    next();
    return true;
  }
  void expect(char c, const char* what) {
    if (!take(c)) fault(std::string("expected ") + what);
  }

  ImportRow object() {
    ImportRow row;
    blanks();
    // Read after the blanks, so the line is that of the opening brace and not of the comma before
    // it.
    row.line = line_;
    expect('{', "a user, { ... }");
    std::vector<std::string> seen;
    if (take('}')) return row;
    do {
      blanks();
      const std::size_t line = line_;
      expect('"', "a key in double quotes");
      std::string key = string();
      mustBeNew(key, seen, "key", line);
      expect(':', "a colon after the key");
      row.fields.push_back({std::move(key), value()});
    } while (take(','));
    expect('}', "a comma or } after a value");
    return row;
  }

  ImportValue value() {
    blanks();
    if (take('"')) return {string(), true, true};
    // Takes the whole run of letters, digits, signs and points before judging it, so 12abc is
    // refused as one word and not read as 12.
    const std::size_t start = at_;
    constexpr std::string_view kWordBytes = "+-.0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    while (!atEnd() && kWordBytes.find(peek()) != std::string_view::npos) next();
    const std::string text(in_.substr(start, at_ - start));
    if (text == "true" || text == "false" || text == "null" || isNumber(text)) return {text, false, true};
    if (peek() == '{' || peek() == '[') fault("a value must be a string or a number");
    fault("expected a value");
  }

  // Accepts the JSON number grammar and no more: -0.5e+3 passes, while +1, .5 and 1. do not. A
  // leading 0 is taken alone, so for 01 the scan stops at index 1 of 2 and the result is false.
  static bool isNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') ++i;
    else if (!digits()) return false;
    // The comma steps past the point first, so digits() must then find at least one digit after
    // it.
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return i == t.size();
  }

  // The rest of a string whose opening quote is read, its escapes decoded to UTF-8.
  std::string string() {
    std::string text;
    for (;;) {
      if (atEnd()) fault("a string that does not end");
      const char c = next();
      if (c == '"') return text;
      if (static_cast<unsigned char>(c) < 0x20) fault("a control character in a string (write it as \\u00XX)");
      if (c != '\\') {
        text += c;
        continue;
      }
      if (atEnd()) fault("a string that does not end");
      switch (const char e = next()) {
        case '"': case '\\': case '/': text += e; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': appendUtf8(text, codePoint()); break;
        default: fault(std::string("an unknown escape \\") + e);
      }
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      // At the end of the input '\0' stands in for the digit and is refused like any other byte
      // that is not hexadecimal.
      const char c = atEnd() ? '\0' : next();
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) fault("\\u needs four hexadecimal digits");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  // After \u: one code point, a surrogate pair as one.
  char32_t codePoint() {
    const unsigned high = hex4();
    if (high >= 0xDC00 && high <= 0xDFFF) fault("a \\u escape of a lone low surrogate");
    if (high < 0xD800 || high > 0xDBFF) return high;
    if (at_ + 1 >= in_.size() || in_[at_] != '\\' || in_[at_ + 1] != 'u') fault("a \\u escape of a lone high surrogate");
    at_ += 2;
    const unsigned low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) fault("a \\u escape of a lone high surrogate");
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  }
};

}  // namespace

std::vector<ImportRow> readImport(ImportFormat format, std::string_view bytes, const std::string& source,
                                  const std::vector<std::string>& keys) {
  return format == ImportFormat::json ? JsonReader(bytes, source, keys).rows() : CsvReader(bytes, source, keys).rows();
}

ImportFormat sniffedFormat(std::string_view bytes) {
  bytes = withoutMark(bytes);
  // Blanks alone, or no bytes at all, give npos and so count as CSV, whose reader then refuses the
  // input for want of a header row.
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '[' ? ImportFormat::json : ImportFormat::csv;
}

}  // namespace korva::bbsdata
