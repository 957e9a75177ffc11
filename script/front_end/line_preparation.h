#pragma once
// Statement kinds of prepared lines; internal to the interpreter.

#include <string>
#include <vector>

#include "script/front_end/parsed_line.h"

namespace sorrel {

ParsedLineKind classifyParsedLineKind(const std::vector<std::string>& tokens);

// Whether the bytecode compiler marks the line as the single fast assignment; a dropped line
// keeps the verdict made before its records went.
bool qualifiesForFastAssign(const ParsedScriptLine& line);

// Fed the kinds of a text's lines in order, tells which lie outside every block, by the same rules
// that link the blocks (a stray "end" or "until" closes nothing that is not open).
class TopLevelLines {
 public:
  bool outside(ParsedLineKind kind);

 private:
  std::vector<bool> openRepeats_;  // per open block: whether it is a repeat
};

// Frees a prepared line's tokens and records (LineRecords::Dropped).
void dropLineRecords(ParsedScriptLine& line);

}  // namespace sorrel
