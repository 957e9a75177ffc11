#include "lua/internal/patterns.h"

#include <cstring>
#include <regex>

#include "common/safe_regex.h"

namespace sorrel::lua {

namespace {

constexpr const char* kRegexSpecials = "$()*+.?[\\]^{|}";

bool inClass(char cls, unsigned char c) {
  switch (cls) {
    case 'a': return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    case 'd': return c >= '0' && c <= '9';
    case 's': return c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == ' ';
    case 'w': return inClass('a', c) || inClass('d', c) || c == '_';
    default: return false;
  }
}

// One byte as a bracket member that is literal whatever it is.
std::string hexMember(unsigned char c) {
  static const char* const digits = "0123456789abcdef";
  return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

const char* classRegex(char c) {
  switch (c) {
    case 'a': return "[A-Za-z]";
    case 'd': return "[0-9]";
    case 's': return "[\\f\\n\\r\\t\\v ]";
    case 'w': return "[A-Za-z0-9_]";
    case 'A': return "[^A-Za-z]";
    case 'D': return "[^0-9]";
    case 'S': return "[^\\f\\n\\r\\t\\v ]";
    case 'W': return "[^A-Za-z0-9_]";
    default: return nullptr;
  }
}

std::regex compile(const std::string& pattern) {
  return makeSafeRegex(translateLuaPatternToRegex(pattern));
}

PatternMatch toMatch(const std::smatch& m, std::size_t offset) {
  PatternMatch out;
  out.start = static_cast<std::size_t>(m.position(0)) + offset;
  out.end = out.start + static_cast<std::size_t>(m.length(0));
  out.text = m.str(0);
  for (std::size_t i = 1; i < m.size(); ++i) out.captures.push_back(m[i].matched ? m.str(i) : "");
  return out;
}

}  // namespace

std::string escapeRegexLiteralChar(char c) {
  if (c != '\0' && std::strchr(kRegexSpecials, c) != nullptr) return std::string("\\") + c;
  return std::string(1, c);
}

std::string translateLuaPatternClassToken(char c) {
  switch (c) {
    case 'a': return "A-Za-z";
    case 'd': return "0-9";
    case 's': return "\\f\\n\\r\\t\\v ";
    case 'w': return "A-Za-z0-9_";
    case 'A':
    case 'D':
    case 'S':
    case 'W': {
      // A complement inside a set is listed byte by byte: a set cannot nest a negated class.
      std::string members;
      char base = static_cast<char>(c - 'A' + 'a');
      for (int b = 0; b < 256; ++b) {
        if (!inClass(base, static_cast<unsigned char>(b))) members += hexMember(static_cast<unsigned char>(b));
      }
      return members;
    }
    default: return hexMember(static_cast<unsigned char>(c));
  }
}

std::string translateLuaPatternToRegex(const std::string& pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  while (i < n) {
    char c = pattern[i];
    if (c == '%') {
      if (i + 1 >= n) {
        out += '%';
        break;
      }
      char next = pattern[i + 1];
      if (const char* cls = classRegex(next)) out += cls;
      else out += escapeRegexLiteralChar(next);
      i += 2;
      continue;
    }
    if (c == '[') {
      std::size_t close = std::string::npos;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (pattern[j] == '%') {
          ++j;
          continue;
        }
        if (pattern[j] == ']') {
          close = j;
          break;
        }
      }
      if (close == std::string::npos) {
        out += "\\[";
        ++i;
        continue;
      }
      std::string set = "[";
      std::size_t j = i + 1;
      if (j < close && pattern[j] == '^') {
        set += '^';
        ++j;
      }
      for (; j < close; ++j) {
        char m = pattern[j];
        if (m == '%' && j + 1 < close) {
          set += translateLuaPatternClassToken(pattern[++j]);
        } else if (m == '\\' || m == ']' || m == '[') {
          set += '\\';
          set += m;
        } else {
          set += m;
        }
      }
      set += ']';
      out += set;
      i = close + 1;
      continue;
    }
    if (c == '-') {
      out += "*?";
    } else if (std::strchr("$()*+.?^", c) != nullptr && c != '\0') {
      out += c;
    } else {
      out += escapeRegexLiteralChar(c);
    }
    ++i;
  }
  return out;
}

bool findPattern(const std::string& subject, const std::string& pattern, std::size_t start,
                 bool plain, PatternMatch& out) {
  if (start > subject.size()) return false;
  if (plain) {
    std::size_t at = subject.find(pattern, start);
    if (at == std::string::npos) return false;
    out.start = at;
    out.end = at + pattern.size();
    out.text = pattern;
    return true;
  }
  std::regex re = compile(pattern);
  std::string rest = subject.substr(start);
  std::smatch m;
  if (!std::regex_search(rest, m, re)) return false;
  out = toMatch(m, start);
  return true;
}

std::vector<PatternMatch> findAllPatternMatches(const std::string& subject,
                                                const std::string& pattern) {
  std::regex re = compile(pattern);
  std::vector<PatternMatch> matches;
  for (std::sregex_iterator it(subject.begin(), subject.end(), re), end; it != end; ++it) {
    matches.push_back(toMatch(*it, 0));
  }
  return matches;
}

}  // namespace sorrel::lua
