// Stand-ins for the fast-expression compilers until they exist: every record is invalid, so every
// user evaluates its tokens with the full evaluator. Delete this file when fast_compiler.h gets
// its real definitions.
#include "script/fast_compiler.h"

namespace sorrel {

FastExpression compileFastExpressionRange(const std::vector<std::string>&,
                                          const std::vector<TokenAnalysis>&, std::size_t,
                                          std::size_t) {
  return FastExpression{};
}

FastCallExpression compileFastCallExpressionRange(const std::vector<std::string>&,
                                                  const std::vector<TokenAnalysis>&, std::size_t,
                                                  std::size_t) {
  return FastCallExpression{};
}

}  // namespace sorrel
