#pragma once
// Compilers of the fast-expression records; internal to the interpreter. They never fail: an
// expression they cannot express comes back invalid and its users take the full evaluator.

#include <cstddef>
#include <string>
#include <vector>

#include "script/fast/fast_expression.h"
#include "script/front_end/parsed_line.h"
#include "script/front_end/tokens.h"

namespace sorrel {

// Compiles tokens [start, end). `takenBefore` is the token before `start` that the full evaluator
// has taken when it starts on the range (the report's token until the range takes one), or
// kNoFastToken when the range's statement leaves that to what ran before.
FastExpression compileFastExpressionRange(const std::vector<std::string>& tokens,
                                          const std::vector<TokenAnalysis>& analyses,
                                          std::size_t start, std::size_t end,
                                          std::size_t takenBefore = kNoFastToken);
// Compiles a call statement in tokens [start, end): a name, "(", arguments, ")".
FastCallExpression compileFastCallExpressionRange(const std::vector<std::string>& tokens,
                                                  const std::vector<TokenAnalysis>& analyses,
                                                  std::size_t start, std::size_t end);
FastExprNodeKind binaryOperatorNodeKind(BinaryOperatorKind kind);

}  // namespace sorrel
