// Stand-ins for the fast-expression evaluators until they exist. No fast record is valid yet (see
// fast_compiler_seam.cpp), so the executors never reach these; the try-forms decline and the
// full forms refuse. Delete each definition here when its real one lands.
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {

bool SorrelScript::fastScalarIsTruthy(const FastScalarValue& v) {
  if (v.kind == FastScalarKind::Nil) return false;
  if (v.kind == FastScalarKind::Bool) return v.boolValue;
  return v.kind != FastScalarKind::None;
}

bool SorrelScript::tryEvaluateFastExpressionScalar(const FastExpression&,
                                                   const std::vector<std::string>&,
                                                   const std::vector<TokenAnalysis>&,
                                                   FastScalarValue&) {
  return false;
}

bool SorrelScript::tryEvaluateFastExpressionIntNode(const FastExpression&, int,
                                                    const std::vector<std::string>&,
                                                    const std::vector<TokenAnalysis>&, int&) {
  return false;
}

bool SorrelScript::tryEvaluateFastExpressionBoolNode(const FastExpression&, int,
                                                     const std::vector<std::string>&,
                                                     const std::vector<TokenAnalysis>&, bool&) {
  return false;
}

bool SorrelScript::tryExecuteDiscardedFastCall(const FastExpression&,
                                               const std::vector<std::string>&,
                                               const std::vector<TokenAnalysis>&) {
  return false;
}

Variable SorrelScript::evaluateFastExpression(const FastExpression&,
                                              const std::vector<std::string>&,
                                              const std::vector<TokenAnalysis>&) {
  throw std::runtime_error("fast expressions are not available yet");
}

}  // namespace sorrel
