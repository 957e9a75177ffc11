#pragma once
// Saves the error position of the interpreter and puts it back when the scope ends, so a text
// compiled inside a running statement never leaves the report pointing at its freed lines.

#include <cstddef>
#include <string>

#include "script/front_end/near_token.h"
#include "script/sorrel_script.h"

namespace sorrel {

class ErrorPositionGuard {
 public:
  explicit ErrorPositionGuard(SorrelScript& script)
      : script_(script),
        line_(script.currentLine),
        lineText_(script.currentLineText),
        override_(script.errorLineOverride) {}
  ~ErrorPositionGuard() {
    script_.currentLine = line_;
    script_.currentLineText = lineText_;
    script_.errorLineOverride = std::move(override_);
  }
  ErrorPositionGuard(const ErrorPositionGuard&) = delete;
  ErrorPositionGuard& operator=(const ErrorPositionGuard&) = delete;

 private:
  SorrelScript& script_;
  std::size_t line_;
  const std::string* lineText_;
  std::string override_;
};

// The caller's error position survives the callee's statements, so an error raised in the caller
// after the call returns (or a plain error of the call itself) is reported at the caller's line.
// The texts are swapped out rather than copied: the callee's first statement clears them anyway.
class CallerPositionGuard {
 public:
  explicit CallerPositionGuard(SorrelScript& script)
      : script_(script),
        line_(script.currentLine),
        lineText_(script.currentLineText),
        tokenIndex_(script.currentTokenIndex) {
    takeOver(override_, script.errorLineOverride);
    takeOver(token_, script.errorToken);
  }
  ~CallerPositionGuard() {
    script_.currentLine = line_;
    script_.currentLineText = lineText_;
    takeOver(script_.errorLineOverride, override_);
    script_.currentTokenIndex = tokenIndex_;
    takeOver(script_.errorToken, token_);
  }
  CallerPositionGuard(const CallerPositionGuard&) = delete;
  CallerPositionGuard& operator=(const CallerPositionGuard&) = delete;

 private:
  // `to` gets `from`'s text and `from` is left empty; mostly both are empty already.
  static void takeOver(std::string& to, std::string& from) {
    if (from.empty()) {
      to.clear();
    } else {
      to.swap(from);
      from.clear();
    }
  }
  static void takeOver(NearToken& to, NearToken& from) {
    to.swap(from);
    from.clear();
  }

  SorrelScript& script_;
  std::size_t line_;
  const std::string* lineText_;
  std::string override_;
  std::size_t tokenIndex_;
  NearToken token_;
};

}  // namespace sorrel
