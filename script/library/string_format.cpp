// string['format']: printf directives applied one by one to script values, with a measured,
// allocate-once road for formats of only %d, %i and %%.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text_limits.h"
#include "script/sorrel_script.h"
#include "script/values/string_text.h"

namespace sorrel {
namespace {

// Flag bytes printf allows before the width.
constexpr std::string_view kFlagBytes = "-+ #0";
// The C library pads a field byte by byte, once to measure and once to print: a width of 10^8
// took half a minute. No text a game formats needs a field wider than this.
constexpr std::size_t kMaxFormatFieldWidth = std::size_t{1} << 20;
// Length modifiers, which are removed before snprintf sees the directive.
constexpr std::string_view kLengthLetters = "hlLzjt";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Script output must not depend on the locale the window system switches the process to.
class CLocaleScope {
 public:
  // The C locale is created once per process and switched in for this thread only; the destructor
  // restores the previous locale. If newlocale failed, nothing is switched or restored. The C
  // locale keeps %f printing '.' as its decimal point.
  CLocaleScope() {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    previous_ = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// Measures, grows `out` by the count and prints into place.
template <typename T>
void appendFormatted(std::string& out, const std::string& directive, T value, const char* failure) {
  // A first snprintf into no buffer returns the length. out then grows by that length plus one for
  // the terminating NUL snprintf writes, which the last resize drops. The size test is written as
  // a subtraction so it cannot overflow, and min keeps it valid when out already exceeds the
  // limit.
  const int count = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (count < 0) throw std::runtime_error(failure);
  if (static_cast<std::size_t>(count) > kMaxBuiltStringBytes - std::min(out.size(), kMaxBuiltStringBytes)) {
    throw std::runtime_error("string['format']: result would be too large");
  }
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(count) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(count) + 1, directive.c_str(), value);
  out.resize(at + static_cast<std::size_t>(count));
}

// Escapes backslash, double quote, newline, carriage return and tab; every other byte, other
// control bytes included, is copied raw.
void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
  out += '"';
}

}  // namespace

// Removes the length letters between precision and conversion, because the caller passes int,
// unsigned, double or char* as it chooses: "%-08.3lld" becomes "%-08.3d". Text that does not start
// with '%', or has no length letters, comes back unchanged; nothing else is checked.
std::string normaliseIntegerFormatSpecifier(std::string_view directive) {
  if (directive.size() < 2 || directive[0] != '%') return std::string(directive);
  const std::size_t last = directive.size() - 1;
  std::size_t p = 1;
  while (p < last && kFlagBytes.find(directive[p]) != std::string_view::npos) ++p;
  while (p < last && isDigit(directive[p])) ++p;
  if (p < last && directive[p] == '.') {
    ++p;
    while (p < last && isDigit(directive[p])) ++p;
  }
  const std::size_t runStart = p;
  while (p < last && kLengthLetters.find(directive[p]) != std::string_view::npos) ++p;
  if (p == runStart) return std::string(directive);
  std::string out(directive.substr(0, runStart));
  out += directive[last];
  return out;
}

// The first pass checks that the format holds only %d, %i and %% and adds up the exact output
// size. Anything else, including a width such as %5d or a trailing '%', returns false before out
// is touched, and the general path takes over. The second pass can therefore skip those checks.
// For example "x=%d%%" with 42 sizes 2 + 2 + 1 = 5 and writes "x=42%". Extra arguments are
// ignored.
bool tryFormatSimpleIntegerPattern(const Variable* args, std::size_t count, std::string& out) {
  if (count == 0 || args[0].type != VarType::String) return false;
  const std::string& format = args[0].stringValue();
  std::size_t size = 0;
  std::size_t next = 1;
  for (std::size_t p = 0; p < format.size(); ++p) {
    if (format[p] != '%') {
      ++size;
      continue;
    }
    if (p + 1 >= format.size()) return false;
    const char c = format[++p];
    if (c == '%') {
      ++size;
    } else if (c == 'd' || c == 'i') {
      if (next >= count) {
        throw std::runtime_error(
            std::string("string['format']: missing argument for format specifier %") + c);
      }
      size += decimalStringLength(toInt(args[next++]));
    } else {
      return false;
    }
  }
  out.clear();
  out.reserve(size);
  next = 1;
  for (std::size_t p = 0; p < format.size(); ++p) {
    if (format[p] != '%') {
      out += format[p];
      continue;
    }
    const char c = format[++p];
    if (c == '%') {
      out += '%';
    } else {
      appendIntFast(out, toInt(args[next++]));
    }
  }
  return true;
}

Variable SorrelScript::formatFunction(const std::vector<Variable>& args) {
  return formatFunctionImpl(args.data(), args.size());
}

Variable SorrelScript::formatFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 1 || args[0].type != VarType::String) {
    throw std::runtime_error("string['format'](format, ...) requires a format string");
  }
  std::string out;
  // When the shortcut declines, out is still empty, so the general loop can append to it.
  if (tryFormatSimpleIntegerPattern(args, argc, out)) return Variable(std::move(out));

  const std::string& format = args[0].stringValue();
  const CLocaleScope locale;
  std::size_t next = 1;
  for (std::size_t p = 0; p < format.size(); ++p) {
    if (format[p] != '%') {
      out += format[p];
      continue;
    }
    if (p + 1 < format.size() && format[p + 1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Parses flags, width, precision and length letters; the byte after them is the conversion.
    // '*' is not read as a width, so "%*d" fails as the unsupported specifier *.
    const std::size_t start = p++;
    while (p < format.size() && kFlagBytes.find(format[p]) != std::string_view::npos) ++p;
    // Width and precision are bounded before snprintf sees them: measuring a padding of
    // millions of bytes already takes seconds.
    auto skipBoundedNumber = [&] {
      std::size_t value = 0;
      while (p < format.size() && isDigit(format[p])) {
        value = value * 10 + static_cast<std::size_t>(format[p] - '0');
        // Throws as soon as the value passes the limit, so the count never overflows: a width of
        // 1048577 is refused.
        if (value > kMaxFormatFieldWidth) {
          throw std::runtime_error("string['format']: result would be too large");
        }
        ++p;
      }
    };
    skipBoundedNumber();
    if (p < format.size() && format[p] == '.') {
      ++p;
      skipBoundedNumber();
    }
    while (p < format.size() && kLengthLetters.find(format[p]) != std::string_view::npos) ++p;
    if (p >= format.size()) throw std::runtime_error("string['format']: incomplete format specifier");
    const std::string_view directiveText(format.data() + start, p - start + 1);
    // Each directive takes the next argument in order; arguments left over are ignored.
    if (next >= argc) {
      throw std::runtime_error("string['format']: missing argument for format specifier " +
                               std::string(directiveText));
    }
    const Variable& arg = args[next++];
    const char conversion = format[p];
    // A length letter would make snprintf read another argument type than the one passed.
    const std::string directive = normaliseIntegerFormatSpecifier(directiveText);
    constexpr const char* kValueFailure = "string['format']: failed to format value";
    switch (conversion) {
      case 'd':
      case 'i':
        appendFormatted(out, directive, static_cast<int>(toInt(arg)), kValueFailure);
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        // The value goes through uint32, so a negative Int prints as its two's-complement bits: -1
        // under %x gives ffffffff.
        appendFormatted(out, directive, static_cast<unsigned>(static_cast<std::uint32_t>(toInt(arg))),
                        kValueFailure);
        break;
      case 'c':
        appendFormatted(out, directive, static_cast<int>(toInt(arg)), kValueFailure);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        appendFormatted(out, directive, toDouble(arg), kValueFailure);
        break;
      case 's': {
        // toString accepts any value, and the local copy keeps the text alive for both snprintf
        // calls that read its c_str.
        const std::string text = arg.toString();
        appendFormatted(out, directive, text.c_str(), "string['format']: failed to format string");
        break;
      }
      case 'q':
        appendQuoted(out, arg.toString());
        break;
      default:
        // Any conversion not listed above, such as %n or %p, is rejected here.
        throw std::runtime_error(std::string("string['format']: unsupported specifier %") +
                                 conversion);
    }
  }
  return Variable(std::move(out));
}

}  // namespace sorrel
