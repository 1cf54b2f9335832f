/*
 * Finds where the statements of a TOML text begin and end, as byte offsets, so that the text can
 * be edited in place. A cursor moves forward through it with just enough grammar to step over
 * keys, strings, arrays and inline tables, without working out what the values mean. scan() lists
 * headers and pairs in file order, each pair with the table it stands in, and inline_pairs() lists
 * the pairs inside one braced value. Nothing here reports an error: malformed text is stepped
 * over, and judging it is left to the TOML reader.
 */
#include "mcp_install/toml_scan.h"

#include <cstdint>

namespace vorel::mcp_install::toml_scan {
namespace {

// Each byte after the first carries six bits of the code point. 0xE9 takes the two-byte form: 0xC0
// | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
  if (cp < 0x80) {
    out += byte(cp);
  } else if (cp < 0x800) {
    out += byte(0xc0 | (cp >> 6));
    out += byte(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += byte(0xe0 | (cp >> 12));
    out += byte(0x80 | ((cp >> 6) & 0x3f));
    out += byte(0x80 | (cp & 0x3f));
  } else {
    out += byte(0xf0 | (cp >> 18));
    out += byte(0x80 | ((cp >> 12) & 0x3f));
    out += byte(0x80 | ((cp >> 6) & 0x3f));
    out += byte(0x80 | (cp & 0x3f));
  }
}

// A position in the text with the small set of moves the statement grammar needs.
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  std::size_t at() const { return at_; }
  bool done() const { return at_ >= text_.size(); }
  // Past the end this gives NUL, which matches no character of the grammar, so callers can look
  // ahead without a bounds check. Loops that wait for a certain character still need done() to
  // stop.
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool looking_at(std::string_view what) const { return text_.substr(at_).starts_with(what); }
  // Never moves past the end; looking_at() depends on this, because substr() throws for a start
  // beyond the size.
  void advance(std::size_t count = 1) { at_ = std::min(at_ + count, text_.size()); }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') advance();
  }
  // Stops before the line feed, which is left to the caller. The "\r" of a CRLF is passed over as
  // part of the comment.
  void skip_comment() {
    if (peek() == '#')
      while (!done() && peek() != '\n') advance();
  }
  void skip_line_break() {
    if (peek() == '\r') advance();
    if (peek() == '\n') advance();
  }
  // Inside arrays (and lenient inline tables) values may be spread over lines.
  void skip_space_and_comments() {
    for (;;) {
      skip_blanks();
      if (peek() == '#') skip_comment();
      else if (peek() == '\r' || peek() == '\n') advance();
      else return;
    }
  }

  // A dotted key up to the "=" of a pair or the "]" of a header.
  KeyPath key() {
    KeyPath parts;
    for (;;) {
      skip_blanks();
      // Parts are stored decoded, so `"mcp_servers" . vorel` equals `mcp_servers.vorel`. One part
      // is pushed even if it is empty, so the result is never an empty path.
      parts.push_back(key_part());
      skip_blanks();
      if (peek() != '.' || done()) return parts;
      advance();
    }
  }

  // Past one value; returns one past its last byte. At the top level a bare value (number,
  // date, boolean) runs to the comment or line end; nested it also stops at separators.
  std::size_t value(bool nested) {
    // The triple delimiters must be tried first: otherwise `"""` would be read as an empty string
    // followed by a stray quote.
    if (looking_at("\"\"\"")) return multi_line_string("\"\"\"", true);
    if (looking_at("'''")) return multi_line_string("'''", false);
    if (peek() == '"') return single_line_string('"', true);
    if (peek() == '\'') return single_line_string('\'', false);
    if (peek() == '[') return bracketed(']');
    if (peek() == '{') return bracketed('}');
    // `end` trails the cursor so that blanks before a comment are not counted as part of the
    // value, while a blank inside `1979-05-27 07:32:00` is.
    std::size_t end = at_;
    while (!done()) {
      const char c = peek();
      if (c == '\n' || c == '\r' || c == '#') break;
      if (nested && (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t')) break;
      advance();
      if (c != ' ' && c != '\t') end = at_;
    }
    return end;
  }

 private:
  std::string key_part() {
    std::string part;
    if (peek() == '"') {
      advance();
      while (!done() && peek() != '"') {
        if (peek() == '\\') escape(part);
        else part += take();
      }
      advance();
    } else if (peek() == '\'') {
      advance();
      while (!done() && peek() != '\'') part += take();
      advance();
    } else {
      while (!done()) {
        const char c = peek();
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!bare) break;
        part += take();
      }
    }
    return part;
  }

  char take() {
    const char c = peek();
    advance();
    return c;
  }

  void escape(std::string& out) {
    advance();  // the backslash
    const char c = take();
    switch (c) {
      case 'b': out += '\b'; return;
      case 't': out += '\t'; return;
      case 'n': out += '\n'; return;
      case 'f': out += '\f'; return;
      case 'r': out += '\r'; return;
      case 'e': out += '\x1b'; return;
      case 'u':
      case 'U': {
        std::uint32_t cp = 0;
        for (int digits = c == 'u' ? 4 : 8; digits > 0 && !done(); --digits) {
          const char h = take();
          // Setting bit 0x20 turns "A" to "F" into lower case, so both cases map to 10 to 15.
          const std::uint32_t value = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
          cp = cp * 16 + (value & 0xf);
        }
        append_utf8(out, cp);
        return;
      }
      // Covers the quote and the backslash, which stand for themselves.
      default: out += c;
    }
  }

  std::size_t single_line_string(char quote, bool escapes) {
    // A backslash takes the next character with it, so `\"` does not end the string. Literal
    // strings have no escapes, and a backslash there is an ordinary character.
    advance();
    while (!done() && peek() != quote) advance(escapes && peek() == '\\' ? 2 : 1);
    advance();
    return at_;
  }

  // The closing delimiter may be followed by up to two more quotes that belong to the text.
  std::size_t multi_line_string(std::string_view delimiter, bool escapes) {
    advance(3);
    while (!done() && !looking_at(delimiter)) advance(escapes && peek() == '\\' ? 2 : 1);
    advance(3);
    for (int extra = 0; extra < 2 && peek() == delimiter[0]; ++extra) advance();
    return at_;
  }

  // An array or an inline table, nested ones and strings inside skipped whole.
  std::size_t bracketed(char closing) {
    advance();
    for (;;) {
      // Comments are skipped before the closing bracket is looked for, so a "]" inside one does
      // not end the array.
      skip_space_and_comments();
      if (done()) return at_;
      if (peek() == closing) {
        advance();
        return at_;
      }
      if (peek() == ',') {
        advance();
        continue;
      }
      if (closing == '}') {
        key();
        skip_blanks();
        if (peek() == '=') advance();
        skip_blanks();
      }
      const std::size_t before = at_;
      // Recurses through value() for nested brackets; its result is not needed, only the cursor's
      // new position.
      value(true);
      if (at_ == before) advance();  // never stall on text the reader would have refused
    }
  }

  std::string_view text_;
  std::size_t at_;
};

}  // namespace

// A header already spells its path from the root, while a pair's key is relative: `vorel.command`
// under `[mcp_servers]` gives `mcp_servers.vorel.command`.
KeyPath Statement::path() const {
  if (kind != Kind::KeyValue) return key;
  KeyPath full = table;
  full.insert(full.end(), key.begin(), key.end());
  return full;
}

std::vector<Statement> scan(std::string_view text) {
  std::vector<Statement> statements;
  // Starting after the three bytes of a byte order mark keeps it out of the first statement, so
  // text inserted before that statement or a removal of it leaves the mark in front.
  Cursor cursor(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  KeyPath table;
  while (!cursor.done()) {
    // Taken before the blanks, so a statement owns its indentation and removing it leaves no stray
    // spaces.
    const std::size_t line_begin = cursor.at();
    cursor.skip_blanks();
    if (cursor.done()) break;
    if (cursor.peek() == '#' || cursor.peek() == '\r' || cursor.peek() == '\n') {
      cursor.skip_comment();
      cursor.skip_line_break();
      if (cursor.at() == line_begin) cursor.advance();
      continue;
    }
    Statement statement;
    statement.begin = line_begin;
    if (cursor.peek() == '[') {
      const bool array = cursor.peek(1) == '[';
      statement.kind = array ? Statement::Kind::ArrayTable : Statement::Kind::Table;
      cursor.advance(array ? 2 : 1);
      statement.key = cursor.key();
      cursor.advance(array ? 2 : 1);
      // Replaces the previous table and does not nest in it, and holds for the pairs up to the
      // next header.
      table = statement.key;
    } else {
      statement.key = cursor.key();
      statement.table = table;
      if (cursor.peek() == '=') cursor.advance();
      cursor.skip_blanks();
      statement.value_begin = cursor.at();
      statement.value_end = cursor.value(false);
    }
    cursor.skip_blanks();
    cursor.skip_comment();
    // Whatever else the reader would have refused: move on to the next line.
    while (!cursor.done() && cursor.peek() != '\n') cursor.advance();
    cursor.skip_line_break();
    // Lies past the line break, or at the end of the text if the last line has none. A value
    // spread over several lines makes one statement up to the end of its closing line.
    statement.end = cursor.at();
    statements.push_back(std::move(statement));
  }
  return statements;
}

std::vector<InlinePair> inline_pairs(std::string_view text, std::size_t value_begin,
                                     std::size_t value_end) {
  std::vector<InlinePair> pairs;
  // The text is cut at the end only, so the cursor cannot leave the value and its offsets still
  // count from the start of the whole text.
  Cursor cursor(text.substr(0, value_end), value_begin);
  if (cursor.peek() != '{') return pairs;
  cursor.advance();
  for (;;) {
    cursor.skip_space_and_comments();
    if (cursor.done() || cursor.peek() == '}') return pairs;
    if (cursor.peek() == ',') {
      cursor.advance();
      continue;
    }
    InlinePair pair;
    pair.begin = cursor.at();
    pair.key = cursor.key();
    cursor.skip_blanks();
    if (cursor.peek() == '=') cursor.advance();
    cursor.skip_blanks();
    // A nested table is passed whole, so only pairs of the outer braces are listed. The commas and
    // blanks between pairs belong to none of them.
    pair.value_end = cursor.value(true);
    if (pair.value_end == pair.begin) cursor.advance();
    pairs.push_back(std::move(pair));
  }
}

// Writes a basic string, in which backslashes must be doubled: `C:\bin` becomes `"C:\\bin"`. Bytes
// from 0x80 up are copied, which leaves UTF-8 as it is.
std::string quote(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : value) {
    // With a signed char such bytes would be negative and pass for control characters in the test
    // below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Compares whole parts, so `mcp_servers.vorel2` does not start with `mcp_servers.vorel`, while a
// path does start with itself.
bool starts_with(const KeyPath& path, const KeyPath& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

}  // namespace vorel::mcp_install::toml_scan
