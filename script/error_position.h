#pragma once
// Saves the error position of the interpreter and puts it back when the scope ends, so a text
// compiled inside a running statement never leaves the report pointing at its freed lines.

#include <cstddef>
#include <string>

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

}  // namespace sorrel
