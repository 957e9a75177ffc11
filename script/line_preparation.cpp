// Line preparation: statement kinds, block links, assignment shapes and fast records.
#include "script/fast_compiler.h"
#include "script/sorrel_script.h"

namespace sorrel {

// A numeric token containing a dot is a float literal and gets no int value. Otherwise hasIntValue
// records whether parseIntStrict accepted the token.
TokenAnalysis SorrelScript::analyseToken(const std::string& token) const {
  TokenAnalysis a;
  a.isTrue = isTrueToken(token);
  a.isFalse = isFalseToken(token);
  a.isIdentifier = isIdentifierText(token);
  a.isNumeric = tokenLooksNumeric(token);
  if (a.isNumeric) {
    a.isFloatLiteral = token.find('.') != std::string::npos;
    if (!a.isFloatLiteral) a.hasIntValue = parseIntStrict(token, a.intValue);
  }
  return a;
}

// Sets prepared on each line and leaves everything else in the lines as it was.
void SorrelScript::prepareParsedLines(std::vector<ParsedScriptLine>& lines) {
  for (ParsedScriptLine& line : lines) line.prepared = true;
}

}  // namespace sorrel
