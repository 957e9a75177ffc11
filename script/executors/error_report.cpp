// The interpreter's error report and the exception-free errors inside protected calls.
#include "script/executors/error_report.h"

#include <stdexcept>

#include "common/number_text.h"
#include "script/sorrel_script.h"

namespace sorrel {

void SorrelScript::throwError(const std::string& message, std::string_view token,
                              const std::vector<std::string>&, std::size_t) {
  const std::string lineNumber = formatInteger(static_cast<long long>(currentLine) + 1);
  std::string path;
  if (!scriptPathStack.empty() && scriptPathStack.back()) path = *scriptPathStack.back();

  std::string lineText;
  if (!errorLineOverride.empty()) {
    lineText = errorLineOverride;
  } else if (currentLineText) {
    lineText = *currentLineText;
  }

  std::size_t caret = lineText.size();
  if (!token.empty() && token != "EOF") {
    const std::size_t at = lineText.find(token);
    if (at != std::string::npos) caret = at;
  }

  std::string report = "SorrelScript error: ";
  report += message;
  report += "\n  at ";
  if (path.empty()) {
    report += "line ";
    report += lineNumber;
  } else {
    report += path;
    report += ':';
    report += lineNumber;
  }
  if (!token.empty()) {
    report += ", near token '";
    report += token;
    report += '\'';
  }
  report += "\n  ";
  report += lineText;
  report += "\n  ";
  report.append(caret, ' ');
  report += '^';
  if (token.size() > 1 && caret + token.size() <= lineText.size()) {
    report.append(token.size() - 1, '~');
  }
  report += "\n  hint: check spelling, operators, parentheses, and quote matching\n";
  throw ScriptReport(report);
}

void SorrelScript::raiseScriptErrorSoft(std::string message) {
  if (protectedCallDepths.empty()) throw RaisedScriptError(std::move(message));
  if (softErrorPending) return;  // the first error wins until its pcall clears it
  softErrorPending = true;
  softErrorDepth = protectedCallDepths.back();
  softErrorMessage = std::move(message);
}

void SorrelScript::clearSoftRaisedError() {
  softErrorPending = false;
  softErrorDepth = 0;
  softErrorMessage.clear();
}

void rethrowAsScriptReport(SorrelScript& script, const std::exception& caught,
                           std::string_view fallbackToken, const std::vector<std::string>& tokens,
                           std::size_t index) {
  if (dynamic_cast<const ScriptReport*>(&caught)) throw;
  // A report's text travels further as a plain message too (caught by pcall and raised again
  // with error or assert, or written by the script itself): it passes as it is, one prefix and
  // one position, never two.
  const std::string_view text = caught.what();
  if (text.substr(0, kScriptErrorPrefix.size()) == kScriptErrorPrefix) throw;
  const std::string message(text);
  const std::string token = script.errorToken.empty() ? std::string(fallbackToken)
                                                      : script.errorToken.str();
  script.throwError(message, token, tokens, index);
}

}  // namespace sorrel
