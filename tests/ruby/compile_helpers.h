/*
 * Test helpers that turn source into a Program through Lexer and Compiler, capture a compile
 * failure as its message text, and print a function's instructions as a one-line listing that
 * expected strings are written against.
 */
#pragma once
// Compiles source in tests and shows instructions as text.

#include <sstream>
#include <string>

#include "ruby/compiler.h"
#include "ruby/lexer.h"

namespace sorrel::ruby::test {

inline Program compileSource(const std::string& source, const std::string& chunk = "t.rb") {
  return Compiler(Lexer(source, chunk).scanTokens(), chunk).compile();
}

inline std::string compileError(const std::string& source) {
  try {
    compileSource(source);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A name is looked up by its position in the table, so the table's order has to follow the opcode
// values; values 26 and above print "?".
inline const char* opName(std::uint8_t op) {
  static const char* const kNames[] = {
      "PushConstant", "LoadName",  "StoreName", "Pop",          "Add",      "Subtract",
      "Multiply",     "Divide",    "Modulo",    "Negate",       "Not",      "Equal",
      "NotEqual",     "Less",      "LessEqual", "Greater",      "GreaterEqual", "And",
      "Or",           "Jump",      "JumpIfFalse", "Call",       "DefineFunction", "Return",
      "MakeArray",    "Index"};
  return op < 26 ? kNames[op] : "?";
}

// "Op a" per instruction (", b" only when b is set; "@line" only when asked), joined by "; ".
inline std::string listing(const CompiledFunction& f, bool lines = false) {
  std::ostringstream out;
  for (std::size_t i = 0; i < f.code.size(); ++i) {
    const Instruction& in = f.code[i];
    if (i) out << "; ";
    out << opName(in.op) << ' ' << in.a;
    // A zero b is left out, so "PushConstant 0" appears where ", 0" would otherwise follow.
    if (in.b) out << ',' << in.b;
    if (lines) out << '@' << in.line;
  }
  return out.str();
}

}  // namespace sorrel::ruby::test
