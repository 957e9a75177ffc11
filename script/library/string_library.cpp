// The string table's byte functions (len, upper, lower, sub, byte, char, rep) and the text
// routines that build strings without temporaries.
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/text_limits.h"
#include "script/sorrel_script.h"
#include "script/values/string_text.h"

namespace sorrel {
namespace {

// Holds the decimal text of any int32 with its sign.
constexpr std::size_t kIntTextBuffer = 16;

// A script position: 0 takes the default, negatives count from the end.
std::int32_t normalisePosition(std::int32_t p, std::int32_t len, std::int32_t fallback) {
  // With len 5, p 2 stays 2, p -1 becomes 5 (the last byte), p -5 becomes 1 and p -7 becomes -1,
  // which callers raise to 1. The sum is taken in 64 bits, and len + p + 1 always lands back
  // inside the int32 range.
  if (p == 0) return fallback;
  if (p > 0) return p;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(len) + p + 1);
}

// Script-visible lengths are int32, so a string longer than INT32_MAX bytes reports INT32_MAX and
// positions past that are never reached.
std::int32_t byteLength(const std::string& s) {
  return s.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX
                                                        : static_cast<std::int32_t>(s.size());
}

}  // namespace

// Counts digits of the magnitude, which is taken in unsigned arithmetic so that INT32_MIN negates
// without overflow. Example: -120 gives magnitude 120, 3 digits, plus 1 for the sign, so 4.
std::size_t decimalStringLength(std::int32_t value) {
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  std::size_t digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits + (value < 0 ? 1 : 0);
}

// to_chars writes no terminator and r.ptr marks the end of the text. The longest int32 text,
// "-2147483648", is 11 bytes, so the 16-byte buffer always holds it.
void appendIntFast(std::string& out, std::int32_t value) {
  char buf[kIntTextBuffer];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Predicts how many bytes appendVariableStringFast adds for the same value, so a caller can
// reserve once. Ints are measured without formatting them, and bools give 4 or 5 for "true" or
// "false". Only the default case builds the full toString text to measure it.
std::size_t estimateVariableStringSize(const Variable& v) {
  switch (v.type) {
    case VarType::Int:
      return decimalStringLength(v.intValue());
    case VarType::String:
      return v.stringValue().size();
    case VarType::Bool:
      return v.boolValue() ? 4 : 5;
    default:
      return v.toString().size();
  }
}

// Kept case for case with estimateVariableStringSize. If the two disagree, the reservation is
// merely wrong in size and the string grows again. Ints go through to_chars with no temporary
// string.
void appendVariableStringFast(std::string& out, const Variable& v) {
  switch (v.type) {
    case VarType::Int:
      appendIntFast(out, v.intValue());
      return;
    case VarType::String:
      out += v.stringValue();
      return;
    case VarType::Bool:
      out += v.boolValue() ? "true" : "false";
      return;
    default:
      out += v.toString();
      return;
  }
}

// Says whether byteFunctionImpl would give one value (or nil) rather than several, by repeating
// its clamping. Example with "abc": (1, -1) makes j 3, so it is false (three bytes). (2, 2) is
// true, and (5, 9) is true because i > len yields nil. Fewer than three arguments, or a
// non-string, count as scalar. More than three count as not scalar.
bool stringByteRangeReturnsScalar(const Variable* args, std::size_t count) {
  if (count == 0 || args[0].type != VarType::String || count < 3) return true;
  if (count > 3) return false;
  const std::string& s = args[0].stringValue();
  if (s.empty()) return true;
  const std::int64_t len = byteLength(s);
  std::int64_t i = toInt(args[1]);
  std::int64_t j = toInt(args[2]);
  if (i < 0) i = len + i + 1;
  if (j < 0) j = len + j + 1;
  if (i < 1) i = 1;
  if (j > len) j = len;
  return i > j || i > len || i == j;
}

// The length in bytes, not characters, clamped by byteLength.
Variable SorrelScript::stringLenFunction(BuiltinArguments args) {
  if (args.size() != 1 || args[0].type != VarType::String) {
    throw std::runtime_error("string['len'](s) requires exactly 1 string argument");
  }
  return Variable(byteLength(args[0].stringValue()));
}

// Works on a local copy, so the argument's string is left as it was; each byte goes through
// asciiUpper.
Variable SorrelScript::upperFunction(BuiltinArguments args) {
  if (args.size() != 1 || args[0].type != VarType::String) {
    throw std::runtime_error("string['upper'](s) requires exactly 1 string argument");
  }
  std::string s = args[0].stringValue();
  for (char& c : s) c = asciiUpper(c);
  return Variable(std::move(s));
}

// Same shape as upperFunction, with asciiLower on a copy.
Variable SorrelScript::lowerFunction(const std::vector<Variable>& args) {
  if (args.size() != 1 || args[0].type != VarType::String) {
    throw std::runtime_error("string['lower'](s) requires exactly 1 string argument");
  }
  std::string s = args[0].stringValue();
  for (char& c : s) c = asciiLower(c);
  return Variable(std::move(s));
}

// Example with "hello" (len 5): sub(s, 2, -2) gives i 2 and j 4, so "ell". sub(s, -10) gives i -4,
// raised to 1, so the whole string. A third argument of 0 takes the fallback len, so sub(s, 1, 0)
// is the whole string, not "". An empty or inverted range gives "".
Variable SorrelScript::subFunction(BuiltinArguments args) {
  if (args.size() < 2 || args.size() > 3 || args[0].type != VarType::String) {
    throw std::runtime_error("string['sub'](s, i[, j]) requires a string and 1-2 numeric indices");
  }
  const std::string& s = args[0].stringValue();
  const std::int32_t len = byteLength(s);
  std::int32_t i = normalisePosition(toInt(args[1]), len, 1);
  std::int32_t j = args.size() == 3 ? normalisePosition(toInt(args[2]), len, len) : len;
  if (i <= 0) i = 1;
  if (j > len) j = len;
  if (i <= j && i <= len) {
    return Variable(s.substr(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - i + 1)));
  }
  return Variable("");
}

// Forwards the vector's storage to the pointer-and-count form.
Variable SorrelScript::byteFunction(const std::vector<Variable>& args) {
  return byteFunctionImpl(args.data(), args.size());
}

// i defaults to 1 and j defaults to i. Negative positions count from the end, then i is raised to
// 1 and j is lowered to len. Example: "xyz" with (2, -1) gives j 3, so two values for bytes 2 and
// 3, returned as a multi value. Equal positions give one int.
Variable SorrelScript::byteFunctionImpl(const Variable* args, std::size_t argc) {
  if (argc < 1 || args[0].type != VarType::String) {
    throw std::runtime_error("string['byte'](s[, i[, j]]) requires a string");
  }
  const std::string& s = args[0].stringValue();
  // An empty string gives nil whatever positions were passed, before any index is read.
  if (s.empty()) return Variable();
  const std::int64_t len = byteLength(s);
  std::int64_t i = argc >= 2 ? toInt(args[1]) : 1;
  std::int64_t j = argc >= 3 ? toInt(args[2]) : i;
  if (i < 0) i = len + i + 1;
  if (j < 0) j = len + j + 1;
  if (i < 1) i = 1;
  if (j > len) j = len;
  if (i > j || i > len) return Variable();
  auto byteAt = [&s](std::int64_t p) {
    // Going through unsigned char makes bytes above 127 come out as 128..255 instead of negative
    // numbers.
    return Variable(static_cast<std::int32_t>(static_cast<unsigned char>(s[static_cast<std::size_t>(p - 1)])));
  };
  if (i == j) return byteAt(i);
  std::vector<Variable> values;
  values.reserve(static_cast<std::size_t>(j - i + 1));
  for (std::int64_t p = i; p <= j; ++p) values.push_back(byteAt(p));
  return Variable::makeMulti(std::move(values));
}

// Each argument keeps only its low 8 bits: 256 becomes byte 0 and -1 becomes byte 255. With no
// arguments the result is "".
Variable SorrelScript::charFunction(const std::vector<Variable>& args) {
  std::string out;
  out.reserve(args.size());
  for (const Variable& a : args) {
    out += static_cast<char>(static_cast<unsigned char>(static_cast<std::uint32_t>(toInt(a)) & 0xFFu));
  }
  return Variable(std::move(out));
}

// The result is n copies of s with n - 1 separators. Example: "ab", 3, "," gives "ab,ab,ab", which
// is 8 bytes, while the reserve asks for piece * n = 9.
Variable SorrelScript::repFunction(const std::vector<Variable>& args) {
  if (args.size() < 2 || args.size() > 3 || args[0].type != VarType::String) {
    throw std::runtime_error(
        "string['rep'](s, n[, sep]) requires a string, count, and optional separator");
  }
  const std::string& s = args[0].stringValue();
  const std::int32_t n = toInt(args[1]);
  const std::string sep = args.size() == 3 ? args[2].toString() : std::string();
  const std::size_t piece = s.size() + sep.size();
  // Nothing to repeat: the answer is "" at once, not after n empty appends.
  if (n < 1 || piece == 0) return Variable("");
  // Checked by division so n * piece cannot overflow. Passing it bounds piece * n by
  // kMaxBuiltStringBytes + sep.size(), which keeps the reserve below finite.
  if (piece != 0 && static_cast<std::size_t>(n) > (kMaxBuiltStringBytes + sep.size()) / piece) {
    throw std::runtime_error("string['rep'](s, n[, sep]): result would be too large");
  }
  std::string out;
  out.reserve(piece * static_cast<std::size_t>(n));
  out += s;
  for (std::int32_t k = 1; k < n; ++k) {
    out += sep;
    out += s;
  }
  return Variable(std::move(out));
}

}  // namespace sorrel
