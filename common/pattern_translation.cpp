// The Lua-style pattern translator shared by the SorrelScript and Lua-subset pattern functions.
#include "common/pattern_translation.h"

namespace sorrel {
namespace {

// ASCII punctuation as four ranges, '[' and '{' escaped for a bracket set.
constexpr std::string_view kPunctuationRanges = "!-/:-@\\[-`\\{-~";

const PatternClassText* findClass(const PatternDialect& dialect, char letter) {
  for (const PatternClassText& cls : dialect.classes) {
    if (cls.letter == letter) return &cls;
  }
  return nullptr;
}

bool isPunctuationClass(const PatternDialect& dialect, char letter) {
  return dialect.punctuationClasses && (letter == 'p' || letter == 'P');
}

// The %-escape of `e` inside a set.
void appendSetEscape(std::string& out, char e, const PatternDialect& dialect) {
  if (const PatternClassText* cls = findClass(dialect, e)) {
    out += cls->inside;
  } else if (isPunctuationClass(dialect, e)) {
    if (e == 'P') out += '^';
    out += kPunctuationRanges;
  } else if (dialect.setLiteral == SetLiteral::HexByte) {
    out += hexSetMember(static_cast<unsigned char>(e));
  } else {
    out += escapeRegexLiteralChar(e);
  }
}

void appendSetMember(std::string& out, char c, bool atSetStart, const PatternDialect& dialect) {
  if (!(c == '^' && atSetStart) && dialect.setEscapes.find(c) != std::string_view::npos) {
    out += '\\';
  }
  out += c;
}

// The "]" that closes the set opened at `open`, passing over %-escapes; npos when none does.
std::size_t findSetClose(std::string_view pattern, std::size_t open) {
  for (std::size_t j = open + 1; j < pattern.size(); ++j) {
    if (pattern[j] == '%') {
      ++j;
    } else if (pattern[j] == ']') {
      return j;
    }
  }
  return std::string_view::npos;
}

// Translates the set opened at `open`; returns the position after it.
// `noCloseAhead` is set once a search for a "]" reached the end: the main loop reads the rest in
// the same %-pairs, so no later "[" finds one either, and a pattern of many unclosed "[" stays
// linear.
std::size_t translateSet(std::string_view pattern, std::size_t open, std::string& out,
                         const PatternDialect& dialect, bool& noCloseAhead) {
  std::size_t end = pattern.size();
  if (dialect.setReading == SetReading::ClosedOnly) {
    end = noCloseAhead ? std::string_view::npos : findSetClose(pattern, open);
    noCloseAhead = end == std::string_view::npos;
    if (end == std::string_view::npos) {
      out += "\\[";
      return open + 1;
    }
  }
  out += '[';
  for (std::size_t i = open + 1; i < end; ++i) {
    const char c = pattern[i];
    const bool atSetStart = i == open + 1;
    if (c == '%' && i + 1 < end) {
      appendSetEscape(out, pattern[++i], dialect);
    } else if (c == ']') {
      out += ']';
      return i + 1;
    } else {
      appendSetMember(out, c, atSetStart, dialect);
    }
  }
  // An unclosed set read as it goes stays unclosed: the regex compiler reports it.
  if (end == pattern.size() && dialect.setReading == SetReading::AsRead) return end;
  out += ']';
  return end + 1;
}

}  // namespace

std::string escapeRegexLiteralChar(char c) {
  switch (c) {
    case '$': case '(': case ')': case '*': case '+': case '.': case '?':
    case '[': case '\\': case ']': case '^': case '{': case '|': case '}':
      return std::string{'\\', c};
    default:
      return std::string(1, c);
  }
}

std::string hexSetMember(unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
}

std::string translateLuaPattern(std::string_view pattern, const PatternDialect& dialect) {
  std::string out;
  out.reserve(pattern.size() * 2);
  std::size_t i = 0;
  // Whether the last item is one a "-" can repeat (a byte, a class or a set). Otherwise a "-"
  // stands for itself, as in '(%d+)-(%d+)'.
  bool repeatable = false;
  bool noCloseAhead = false;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      repeatable = true;
      const char e = pattern[i + 1];
      i += 2;
      if (const PatternClassText* cls = findClass(dialect, e)) {
        out += cls->outside;
      } else if (isPunctuationClass(dialect, e)) {
        out += e == 'P' ? "[^" : "[";
        out += kPunctuationRanges;
        out += ']';
      } else {
        out += escapeRegexLiteralChar(e);
      }
      continue;
    }
    if (c == '[') {
      i = translateSet(pattern, i, out, dialect, noCloseAhead);
      repeatable = true;
      continue;
    }
    switch (c) {
      case '-':
        out += repeatable ? "*?" : "-";
        repeatable = false;
        break;
      case '^': case '$': case '(': case ')': case '*': case '+': case '?':
        out += c;
        repeatable = false;
        break;
      case '.':
        out += c;
        repeatable = true;
        break;
      default:
        // A lone "%" at the end stands for itself.
        out += escapeRegexLiteralChar(c);
        repeatable = true;
        break;
    }
    ++i;
  }
  return out;
}

}  // namespace sorrel
