// The string functions. There is no pattern language: a few exact pattern texts are recognised
// and every other pattern is a literal substring.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "ruby/library_kit.h"
#include "ruby/value_text.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// Patterns are recognised only by equality with these exact texts; any other text, even a near
// variant, is searched as a literal substring.
const std::string kDigitRunPattern = "%d+";
const std::string kDigitPattern = "%d";
const std::string kWordDashNumberPattern = "(%a+)%-(%d+)";

// ASCII-only tests; bytes of other encodings are never digits or letters.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Maximal digit runs as [start, end) byte positions, left to right.
std::vector<std::pair<std::size_t, std::size_t>> digitRuns(const std::string& text) {
  // For "a12b3" the runs are (1,3) and (4,5); a text without digits gives an empty vector.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    runs.emplace_back(start, i);
  }
  return runs;
}

// A 1-based position, negative counting from the end.
std::int64_t fromEnd(std::int64_t position, std::int64_t length) {
  // With length 5, -1 becomes 5 and -5 becomes 1; 0 and positive values pass through unchanged, so
  // 0 is later clamped like 1.
  return position < 0 ? length + position + 1 : position;
}

// Inclusive 1-based range [i, j]: for "hello", (2, 4) gives "ell" and (-3, -1) gives "llo".
std::string subStringRange(const std::string& text, std::int64_t i, std::int64_t j) {
  if (text.empty()) return std::string();
  const auto length = static_cast<std::int64_t>(text.size());
  i = fromEnd(i, length);
  j = fromEnd(j, length);
  // Clamping after the end-relative conversion keeps substr's start and count inside the text; a
  // start past the end makes i > j and yields an empty string.
  if (i < 1) i = 1;
  if (j > length) j = length;
  if (i > j) return std::string();
  return text.substr(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - i + 1));
}

RubyValue stringUpper(const Arguments& args) {
  requireArgumentCount("string_upper", args.size(), 1, 1);
  std::string text = requireStringArgument("string_upper", args, 0);
  // Only ASCII a to z change; every other byte, including those of UTF-8 sequences, is copied as
  // is.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return RubyValue(std::move(text));
}

RubyValue stringSub(const Arguments& args) {
  requireArgumentCount("string_sub", args.size(), 2, 3);
  const std::string& text = requireStringArgument("string_sub", args, 0);
  const std::int64_t i = requireIntegerArgument("string_sub", args, 1);
  // Without a third argument j is the byte length, so the substring runs to the end.
  const std::int64_t j = args.size() == 3 ? requireIntegerArgument("string_sub", args, 2)
                                          : static_cast<std::int64_t>(text.size());
  return RubyValue(subStringRange(text, i, j));
}

// Two-element array of the 1-based first position and the inclusive last position.
RubyValue positionPair(std::size_t first, std::size_t last) {
  return RubyValue(RubyArray{RubyValue(static_cast<std::int64_t>(first)),
                             RubyValue(static_cast<std::int64_t>(last))});
}

RubyValue stringFind(const Arguments& args) {
  requireArgumentCount("string_find", args.size(), 2, 2);
  const std::string& text = requireStringArgument("string_find", args, 0);
  const std::string& pattern = requireStringArgument("string_find", args, 1);
  // For "ab123c" the first run is [2,5), returned as (3,5).
  if (pattern == kDigitRunPattern) {
    const auto runs = digitRuns(text);
    // No digit run gives the default RubyValue, the same result as a failed literal search.
    if (runs.empty()) return RubyValue();
    return positionPair(runs[0].first + 1, runs[0].second);
  }
  // Literal search: "lo" in "hello" is found at 3 and gives (4,5); an empty pattern is found at 0
  // and gives (1,0).
  const std::size_t at = text.find(pattern);
  if (at == std::string::npos) return RubyValue();
  return positionPair(at + 1, at + pattern.size());
}

RubyValue stringMatch(const Arguments& args) {
  requireArgumentCount("string_match", args.size(), 2, 2);
  const std::string& text = requireStringArgument("string_match", args, 0);
  const std::string& pattern = requireStringArgument("string_match", args, 1);
  // Scans letter runs left to right and returns the first one followed directly by '-' and a
  // digit, as [word, number]; for "ab-x cd-42" the run "ab" fails on 'x' and the result is ["cd",
  // "42"].
  if (pattern == kWordDashNumberPattern) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (!isLetter(text[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < text.size() && isLetter(text[i])) ++i;
      // i + 1 < size guarantees the dash and the byte after it both exist; on failure the scan
      // resumes at the byte that ended the letter run.
      if (i + 1 < text.size() && text[i] == '-' && isDigit(text[i + 1])) {
        std::size_t end = i + 1;
        while (end < text.size() && isDigit(text[end])) ++end;
        return RubyValue(RubyArray{RubyValue(text.substr(start, i - start)),
                                   RubyValue(text.substr(i + 1, end - i - 1))});
      }
    }
    return RubyValue();
  }
  if (pattern == kDigitRunPattern) {
    const auto runs = digitRuns(text);
    if (runs.empty()) return RubyValue();
    return RubyValue(text.substr(runs[0].first, runs[0].second - runs[0].first));
  }
  // A literal pattern returns its own text when present, since an exact match can only equal the
  // pattern.
  return text.find(pattern) == std::string::npos ? RubyValue() : RubyValue(pattern);
}

RubyValue stringGmatch(const Arguments& args) {
  requireArgumentCount("string_gmatch", args.size(), 2, 2);
  const std::string& text = requireStringArgument("string_gmatch", args, 0);
  const std::string& pattern = requireStringArgument("string_gmatch", args, 1);
  RubyArray out;
  if (pattern == kDigitRunPattern) {
    // Each run's text in order: "a1b22" gives ["1", "22"].
    for (const auto& [start, end] : digitRuns(text)) out.emplace_back(text.substr(start, end - start));
    return RubyValue(std::move(out));
  }
  // An empty pattern would occur at every position without advancing: it gives no matches.
  if (pattern.empty()) return RubyValue(std::move(out));
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string::npos) break;
    out.emplace_back(pattern);
    // Restarting after the match counts non-overlapping occurrences: "aa" in "aaaa" gives two
    // matches.
    from = at + pattern.size();
  }
  return RubyValue(std::move(out));
}

RubyValue stringByte(const Arguments& args) {
  requireArgumentCount("string_byte", args.size(), 1, 3);
  const std::string& text = requireStringArgument("string_byte", args, 0);
  // Defaults: with one argument byte 1 is read; with two, only byte i.
  const std::int64_t i0 = args.size() >= 2 ? requireIntegerArgument("string_byte", args, 1) : 1;
  const std::int64_t j0 = args.size() == 3 ? requireIntegerArgument("string_byte", args, 2) : i0;
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = fromEnd(i0, length);
  std::int64_t j = fromEnd(j0, length);
  // Same clamping as subStringRange; an empty text or i > j leaves the loop unrun and gives an
  // empty array.
  if (i < 1) i = 1;
  if (j > length) j = length;
  RubyArray out;
  for (std::int64_t p = i; p <= j; ++p) {
    // Bytes are read as unsigned, so 0xFF gives 255 rather than -1.
    out.emplace_back(static_cast<std::int64_t>(static_cast<unsigned char>(text[p - 1])));
  }
  return RubyValue(std::move(out));
}

// Only args[0] is the format, and stringFormat checks it is a string first; each directive other
// than %% consumes the next argument in order, so "%s=%d" with "x" and 3 gives "x=3".
std::string formatString(const Arguments& args) {
  const std::string& format = args[0].asString();
  std::string out;
  std::size_t next = 1;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A trailing lone '%' has no directive byte to read.
    if (i + 1 >= format.size()) throw std::runtime_error("unterminated format token");
    const char directive = format[++i];
    if (directive == '%') {
      out += '%';
      continue;
    }
    // Too few arguments for the directives is an error, while surplus arguments are ignored.
    if (next >= args.size()) throw std::runtime_error("missing argument for format string");
    const RubyValue& value = args[next++];
    switch (directive) {
      case 's': out += value.toString(); break;
      case 'd':
      case 'i': out += formatInteger(value.asInteger()); break;
      case 'f': out += floatText(value.asFloat()); break;
      default: throw std::runtime_error(std::string("unsupported format token %") + directive);
    }
  }
  return out;
}

RubyValue stringFormat(const Arguments& args) {
  requireArgumentCount("string_format", args.size(), 1, kAnyArgumentCount);
  requireStringArgument("string_format", args, 0);
  return RubyValue(formatString(args));
}

RubyValue stringGsub(const Arguments& args) {
  requireArgumentCount("string_gsub", args.size(), 3, 3);
  const std::string& text = requireStringArgument("string_gsub", args, 0);
  const std::string& pattern = requireStringArgument("string_gsub", args, 1);
  const std::string& replacement = requireStringArgument("string_gsub", args, 2);
  std::string out;
  // Each whole digit run becomes one replacement: "a12b3" with "#" gives "a#b#", while the %d
  // branch below gives "a##b#".
  if (pattern == kDigitRunPattern) {
    std::size_t from = 0;
    for (const auto& [start, end] : digitRuns(text)) {
      out.append(text, from, start - from);
      out += replacement;
      from = end;
    }
    // Copies whatever follows the last run, or the whole text when there is none.
    out.append(text, from, std::string::npos);
    return RubyValue(std::move(out));
  }
  if (pattern == kDigitPattern) {
    for (char c : text) {
      if (isDigit(c)) out += replacement;
      else out += c;
    }
    return RubyValue(std::move(out));
  }
  // An empty literal is treated as never matching, leaving the text unchanged, as gmatch gives no
  // matches for it.
  if (pattern.empty()) return RubyValue(text);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += replacement;
    // Replacement text is never searched again, because the next search starts after the match in
    // the original text.
    from = at + pattern.size();
  }
  out.append(text, from, std::string::npos);
  return RubyValue(std::move(out));
}

RubyValue utf8Len(const Arguments& args) {
  requireArgumentCount("utf8_len", args.size(), 1, 1);
  const std::string& text = requireStringArgument("utf8_len", args, 0);
  std::int64_t count = 0;
  for (char c : text) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is 0xC3 0xA9 and counts
    // once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return RubyValue(count);
}

}  // namespace

// Registers each builtin under its script-visible name; the lambdas ignore the RubyVM and only
// pass the arguments on.
void bindStringLibrary(RubyVM::Impl& state) {
  using A = const Arguments&;
  state.bindFunction("string_upper", [](RubyVM&, A args) { return stringUpper(args); });
  state.bindFunction("string_sub", [](RubyVM&, A args) { return stringSub(args); });
  state.bindFunction("string_find", [](RubyVM&, A args) { return stringFind(args); });
  state.bindFunction("string_match", [](RubyVM&, A args) { return stringMatch(args); });
  state.bindFunction("string_gmatch", [](RubyVM&, A args) { return stringGmatch(args); });
  state.bindFunction("string_byte", [](RubyVM&, A args) { return stringByte(args); });
  state.bindFunction("string_format", [](RubyVM&, A args) { return stringFormat(args); });
  state.bindFunction("string_gsub", [](RubyVM&, A args) { return stringGsub(args); });
  state.bindFunction("utf8_len", [](RubyVM&, A args) { return utf8Len(args); });
}

}  // namespace sorrel::ruby
