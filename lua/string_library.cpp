// The string library: sub, upper, lower, rep, format, byte, char, find, match, gmatch and gsub.
#include <regex>

#include "common/number_text.h"
#include "common/pattern_regex.h"
#include "common/saturating.h"
#include "common/text_limits.h"
#include "lua/internal/patterns.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Precision of %f, which formats like the display text of a float.
constexpr int kFormatFloatPrecision = 6;
// string.unpack reads only 4-byte unsigned fields.
constexpr std::int64_t kUnpackFieldBytes = 4;

// Works like Lua's 1-based inclusive range, with negative indices counted from the end and then
// clamped. For "hello" with i = 2 and j = -2, j becomes 5 - 2 + 1 = 4 and the result is "ell". An
// i of 0 clamps to 1, and an i past j gives the empty string.
std::string subStringRange(const std::string& s, std::int64_t i, std::int64_t j) {
  if (s.empty()) return "";
  auto n = static_cast<std::int64_t>(s.size());
  if (i < 0) i = n + i + 1;
  if (j < 0) j = n + j + 1;
  if (i < 1) i = 1;
  if (j > n) j = n;
  if (i > j) return "";
  return s.substr(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - i + 1));
}

// Turns a 1-based start into a 0-based offset. Any start of 1 or less, negative ones included,
// searches from the beginning.
std::size_t startOffset(std::int64_t init) { return init > 1 ? static_cast<std::size_t>(init - 1) : 0; }

// Matches the space character and the control characters from tab through carriage return.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A pattern the regular-expression compiler refuses, or a search that gives up, becomes the error
// of the function that was called.
template <typename F>
auto withPatternErrors(const char* function, std::uint32_t line, F&& body) -> decltype(body()) {
  const std::string prefix = std::string(function) + ": ";
  try {
    return body();
  } catch (const std::regex_error& e) {
    // A regular expression too complex for the library gets the shared too-complex text. Every
    // other compile or search error keeps its own message, prefixed with the function name.
    if (e.code() == std::regex_constants::error_complexity) failRuntime(line, prefix + regexTooComplexText());
    failRuntime(line, prefix + e.what());
  } catch (const RegexWorkLimitError& e) {
    failRuntime(line, prefix + e.what());
  }
}

MultiValue find(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.find", args.size(), 2, 4);
  const std::string& s = requireString("string.find", args, 0, line);
  const std::string& pattern = requireString("string.find", args, 1, line);
  std::int64_t init = args.size() >= 3 ? requireInteger("string.find", args, 2, line) : 1;
  bool plain = args.size() >= 4 && args[3].isTruthy();
  PatternMatch m;
  bool found = withPatternErrors("string.find", line, [&] { return findPattern(s, pattern, startOffset(init), plain, m); });
  // No match returns a single nil.
  if (!found) return MultiValue(Value());
  // The match's 0-based start and exclusive end become 1-based inclusive positions: "ll" in
  // "hello" covers offsets 2 and 3, and the call returns 3 and 4.
  MultiValue out{Value(static_cast<std::int64_t>(m.start + 1)), Value(static_cast<std::int64_t>(m.end))};
  // Captures follow the positions only for a pattern search, not for a plain one.
  if (!plain) {
    for (auto& c : m.captures) out.push(Value(std::move(c)));
  }
  return out;
}

MultiValue match(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.match", args.size(), 2, 3);
  const std::string& s = requireString("string.match", args, 0, line);
  const std::string& pattern = requireString("string.match", args, 1, line);
  std::int64_t init = args.size() >= 3 ? requireInteger("string.match", args, 2, line) : 1;
  PatternMatch m;
  bool found = withPatternErrors("string.match", line, [&] { return findPattern(s, pattern, startOffset(init), false, m); });
  if (!found) return MultiValue(Value());
  // Without captures the whole matched text is the result; with captures, only the captures are
  // returned.
  if (m.captures.empty()) return MultiValue(Value(std::move(m.text)));
  MultiValue out;
  for (auto& c : m.captures) out.push(Value(std::move(c)));
  return out;
}

MultiValue gmatch(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.gmatch", args.size(), 2, 2);
  requireString("string.gmatch", args, 0, line);
  const std::string& pattern = requireString("string.gmatch", args, 1, line);
  auto it = std::make_shared<IteratorState>();
  it->kind = 3;
  // The iterator keeps the subject value itself along with the prepared matches.
  it->subject = args[0];
  it->line = line;
  // The expression is checked now, so that a malformed pattern fails at the call.
  it->matches = withPatternErrors("string.gmatch", line, [&] { return startPatternMatches(pattern); });
  return MultiValue(Value(std::move(it)));
}

MultiValue gsub(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.gsub", args.size(), 3, 3);
  const std::string& s = requireString("string.gsub", args, 0, line);
  const std::string& pattern = requireString("string.gsub", args, 1, line);
  // Any value is accepted as the replacement; it is turned into text and appended as it is for
  // each match.
  std::string replacement = args[2].toString();
  return withPatternErrors("string.gsub", line, [&] {
    std::string out;
    out.reserve(s.size());
    std::size_t cursor = 0;
    std::int64_t count = 0;
    PatternMatch m;
    while (findPattern(s, pattern, cursor, false, m)) {
      out.append(s, cursor, m.start - cursor);
      out += replacement;
      cursor = m.end;
      ++count;
      // After an empty match the next character is copied and skipped, so the search always moves
      // forward. For example, if x* matches empty at every offset of "ab", replacing it with "-"
      // gives "-a-b-" and a count of 3.
      if (m.start == m.end) {
        if (cursor >= s.size()) break;
        out += s[cursor];
        ++cursor;
      }
    }
    // Text after the last match is kept unchanged.
    if (cursor < s.size()) out.append(s, cursor, std::string::npos);
    return MultiValue{Value(std::move(out)), Value(count)};
  });
}

MultiValue format(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.format", args.size(), 1, kUnboundedArguments);
  const std::string& fmt = requireString("string.format", args, 0, line);
  std::string out;
  std::size_t next = 1;
  // Tokens take arguments left to right, starting at the second argument; extra arguments are
  // ignored.
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A single % as the last character is an error.
    if (i + 1 >= fmt.size()) failRuntime(line, "unterminated format token");
    char d = fmt[++i];
    if (d == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) failRuntime(line, "missing format argument");
    const Value& arg = args[next++];
    // Only the letter right after % is read, with no flags, width or precision, so "%5d" fails on
    // '5'.
    switch (d) {
      case 's': out += arg.toString(); break;
      case 'd':
      case 'i':
        if (!arg.isNumber()) failRuntime(line, "integer format expects a number");
        // Only isNumber is checked here, so a float argument is accepted and converted by
        // asInteger.
        out += formatInteger(arg.asInteger());
        break;
      case 'f':
        if (!arg.isNumber()) failRuntime(line, "float format expects a number");
        out += formatGeneral(arg.asFloat(), kFormatFloatPrecision);
        break;
      default: failRuntime(line, std::string("unsupported format token %") + d);
    }
  }
  return MultiValue(Value(std::move(out)));
}

MultiValue rep(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.rep", args.size(), 2, 2);
  const std::string& s = requireString("string.rep", args, 0, line);
  std::int64_t n = requireInteger("string.rep", args, 1, line);
  // A count below 1 or an empty string gives the empty string without any size check.
  if (n < 1 || s.empty()) return MultiValue(Value(""));
  // Dividing the limit by the piece size avoids an overflowing product: with a 3-byte string, n
  // may be at most kMaxBuiltStringBytes / 3.
  if (static_cast<std::uint64_t>(n) > kMaxBuiltStringBytes / s.size()) {
    failRuntime(line, "string.rep result would be too large");
  }
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) out += s;
  return MultiValue(Value(std::move(out)));
}

MultiValue unpack(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("string.unpack", args.size(), 2, 3);
  const std::string& fmt = requireString("string.unpack", args, 0, line);
  const std::string& data = requireString("string.unpack", args, 1, line);
  std::size_t position = 0;
  if (args.size() >= 3) {
    std::int64_t p = requireInteger("string.unpack", args, 2, line);
    // The optional start is 1-based, and anything below 1 starts at the first byte.
    position = static_cast<std::size_t>(p < 1 ? 0 : p - 1);
  }
  bool little = true;
  MultiValue out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (isSpace(c)) continue;
    // The byte order set by < or > applies to every later field; little-endian is the default.
    if (c == '<') { little = true; continue; }
    if (c == '>') { little = false; continue; }
    if (c != 'I') failRuntime(line, "unsupported string.unpack format");
    std::size_t digitsStart = i + 1;
    std::size_t j = digitsStart;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
    if (j == digitsStart) failRuntime(line, "string.unpack I field needs a size");
    // At most nine digits reach stoll, so the size always fits; any size other than 4 is then
    // rejected.
    if (j - digitsStart > 9) failRuntime(line, "string.unpack field size is out of range");
    std::int64_t size = std::stoll(fmt.substr(digitsStart, j - digitsStart));
    i = j - 1;
    if (size != kUnpackFieldBytes) failRuntime(line, "SorrelLua only supports string.unpack I4 fields");
    // Checked as a difference so that position plus 4 is never formed. It fails both when position
    // lies beyond the data and when fewer than four bytes remain.
    if (position > data.size() || data.size() - position < 4) {
      failRuntime(line, "string.unpack ran past the end of the buffer");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      auto byte = static_cast<unsigned char>(data[position + static_cast<std::size_t>(k)]);
      // Byte k lands at bit 8k for little-endian or 8(3-k) for big-endian. Bytes 01 02 03 04 read
      // as 0x04030201 with < and 0x01020304 with >.
      v |= static_cast<std::uint32_t>(byte) << (little ? 8 * k : 8 * (3 - k));
    }
    out.push(Value(static_cast<std::int64_t>(v)));
    position += 4;
  }
  // The last result is the 1-based position after the final field, so reading one field from
  // position 1 returns 5 last.
  out.push(Value(static_cast<std::int64_t>(position + 1)));
  return out;
}

}  // namespace

void bindStringLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table) {
  vm.bindTableFunction(table, "sub", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("string.sub", args.size(), 2, 3);
    const std::string& s = requireString("string.sub", args, 0, line);
    std::int64_t i = requireInteger("string.sub", args, 1, line);
    // Without j the substring runs to the end, since -1 means the last byte.
    std::int64_t j = args.size() >= 3 ? requireInteger("string.sub", args, 2, line) : -1;
    return MultiValue(Value(subStringRange(s, i, j)));
  });
  vm.bindTableFunction(table, "find", find);
  vm.bindTableFunction(table, "match", match);
  vm.bindTableFunction(table, "gmatch", gmatch);
  vm.bindTableFunction(table, "gsub", gsub);
  vm.bindTableFunction(table, "format", format);
  vm.bindTableFunction(table, "rep", rep);
  vm.bindTableFunction(table, "unpack", unpack);
}

}  // namespace sorrel::lua
