#pragma once
// Decides where every local lives: slot counts per scope, (depth, slot) per use.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lua/internal/syntax_tree.h"

namespace sorrel::lua {

struct ResolvedChunk {
  Block statements;
  std::size_t slotCount = 0;
};

class Resolver {
 public:
  explicit Resolver(std::string chunkName) : chunkName(std::move(chunkName)) {}
  ResolvedChunk resolve(Block statements);

  struct Scope {
    std::unordered_map<std::string, std::size_t> locals;
    std::size_t nextSlot = 0;
    // A flat scope (a closure-free block) takes its slots in the nearest record-owning scope's
    // record, from firstSlot on; highWater is one past the highest slot it or a scope inside it
    // took.
    std::size_t firstSlot = 0;
    std::size_t highWater = 0;
    bool ownsRecord = true;
  };

 private:
  void beginScope() { scopes.emplace_back(); }
  void beginFlatScope();
  // A record-owning scope's slot count; a flat scope's number of slots from its first.
  std::size_t endScope();
  std::size_t declareLocal(const std::string& name);
  bool findLocal(const std::string& name, std::int32_t& depth, std::size_t& slot);
  void resolveStatements(const Block& statements);
  void resolveStatement(const StmtPtr& statement);
  void resolveExpressionList(const std::vector<ExprPtr>& expressions);
  void resolveExpression(const ExprPtr& expression);
  void resolveAssignTarget(AssignTarget& target);
  void resolveFunction(FunctionExpr& function);
  void resolveBlock(const Block& body, std::size_t& slotCount, std::size_t& firstSlot,
                    bool& closureFree);
  // Opens the scope of a block: flat when nothing in the block can capture its locals.
  void beginBlockScope(const Block& body, bool& closureFree);

  std::string chunkName;
  std::vector<Scope> scopes;
  // The functions being resolved, outermost first, with the number of scopes outside each.
  std::vector<std::pair<std::size_t, FunctionExpr*>> functions;
};

}  // namespace sorrel::lua
