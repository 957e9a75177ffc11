// The utf8 table: character counts and offsets by lead bytes, without validating the text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Continuation bytes have the form 10xxxxxx. Every other byte starts a character, so counting the
// others counts characters without checking whole sequences.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Variable SorrelScript::utf8LenFunction(BuiltinArguments args) {
  if (args.size() != 1 || args[0].type != VarType::String) {
    throw std::runtime_error("utf8['len'](s) requires exactly 1 string argument");
  }
  std::int32_t count = 0;
  for (char c : args[0].stringValue()) {
    if (!isContinuationByte(c)) ++count;
  }
  return Variable(count);
}

// Gives the 1-based byte position of the n-th character start found from byte i onward, or nil.
// Example: in "aéb", where é takes two bytes, n 3 gives 4. n <= 0, or too few starts, gives nil.
Variable SorrelScript::utf8OffsetFunction(const std::vector<Variable>& args) {
  if (args.size() < 2 || args.size() > 3 || args[0].type != VarType::String) {
    throw std::runtime_error("utf8['offset'](s, n[, i]) requires a string and a codepoint index");
  }
  const std::string& s = args[0].stringValue();
  const std::int32_t n = toInt(args[1]);
  std::int32_t i = args.size() == 3 ? toInt(args[2]) : 1;
  if (i <= 0) i = 1;
  if (n <= 0) return Variable();
  std::int32_t count = 0;
  for (std::size_t p = static_cast<std::size_t>(i) - 1; p < s.size(); ++p) {
    if (isContinuationByte(s[p])) continue;
    if (++count == n) return Variable(static_cast<std::int32_t>(p + 1));
  }
  return Variable();
}

}  // namespace sorrel
