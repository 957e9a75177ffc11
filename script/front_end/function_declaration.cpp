// The header of a function declaration line: "function", "local function", "native function" or
// "decay function", a target with optional bracketed keys, and the parameter list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel {

// Fills out from one header line. It returns false only when evaluating a bracket key raised a
// soft error; malformed headers go through throwError.
bool SorrelScript::readFunctionDeclaration(const ParsedScriptLine& line, FunctionDeclaration& out) {
  const std::vector<std::string>& tokens = line.tokens;
  auto tokenAt = [&tokens](std::size_t pos, const char* fallback) {
    return pos < tokens.size() ? std::string_view(tokens[pos]) : std::string_view(fallback);
  };
  // The evaluator's match step: the matched token becomes the error position.
  auto match = [&](std::size_t& pos, const char* literal) {
    if (pos < tokens.size() && tokens[pos] == literal) {
      currentTokenIndex = pos;
      errorToken = tokens[pos];
      ++pos;
      return true;
    }
    return false;
  };
  auto fail = [&](const std::string& message, std::string_view token, std::size_t at) {
    throwError(message, token, tokens, at);
  };

  // pos first points past the word "function", which is at token 1 for the two-word forms. Plain
  // and decay declarations target an existing or global name, native ones the call scope, and
  // local ones the block scope.
  std::size_t pos = 1;
  out.target = ScopeTarget::ExistingOrGlobal;
  switch (line.kind) {
    case ParsedLineKind::DecayFunction:
      pos = 2;
      break;
    case ParsedLineKind::NativeFunction:
      pos = 2;
      out.target = ScopeTarget::CallScope;
      break;
    case ParsedLineKind::LocalFunction:
      pos = 2;
      out.target = ScopeTarget::BlockScope;
      break;
    default:
      break;
  }
  if (pos >= tokens.size() || !isIdentifier(tokens[pos])) {
    fail("Expected function target", tokenAt(pos, "function"), pos);
  }
  out.name = tokens[pos];
  ++pos;

  out.keys.clear();
  // Keys are evaluated now, at declaration time, and may repeat, as in "function a[1][k](x)",
  // which records two keys.
  while (match(pos, "[")) {
    out.keys.push_back(evaluateExpression(tokens, pos, &line.tokenInfo));
    if (shouldAbortForSoftRaisedError()) return false;
    if (!match(pos, "]")) {
      fail("Expected closing bracket in function target", tokenAt(pos, "]"), pos);
    }
  }
  if (!match(pos, "(")) fail("Expected '(' after function target", tokenAt(pos, "("), pos);

  auto callable = std::make_shared<ScriptCallable>();
  callable->isNative = false;
  callable->isDecay = line.kind == ParsedLineKind::DecayFunction;
  // A "..." may come first or after a comma, and it ends the list. "(a, ...)" gives params {a} and
  // is variadic, while "(a,)" fails because no parameter name follows the comma.
  if (pos >= tokens.size() || tokens[pos] != ")") {
    for (;;) {
      if (pos < tokens.size() && tokens[pos] == "...") {
        callable->isVariadic = true;
        ++pos;
        break;
      }
      if (pos >= tokens.size() || !isIdentifier(tokens[pos])) {
        fail("Expected function parameter name", tokenAt(pos, ")"), pos);
      }
      callable->params.push_back(tokens[pos]);
      ++pos;
      if (pos < tokens.size() && tokens[pos] == ")") break;
      if (!match(pos, ",")) {
        fail("Expected ',' or ')' after function parameter", tokenAt(pos, ")"), pos);
      }
      if (pos < tokens.size() && tokens[pos] == "...") {
        callable->isVariadic = true;
        ++pos;
        break;
      }
    }
  }
  if (!match(pos, ")")) fail("Expected ')' after function parameters", tokenAt(pos, ")"), pos);
  // The header must end at the ")"; the body comes on later lines.
  if (pos < tokens.size()) {
    fail("Unexpected token after function declaration", tokens[pos], pos);
  }
  out.callable = std::move(callable);
  return true;
}

}  // namespace sorrel
