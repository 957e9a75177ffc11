/*
 * Tests the resolver, which assigns locals to numbered slots in per-function or per-block records
 * and marks each variable use with a depth, together with the VM's table of global slots. The
 * resolve helper lexes, parses and resolves a chunk named "t", and the tests read slot numbers,
 * slot counts, depths and closureFree flags from the resolved nodes. As the expectations show,
 * depth 0 reads the current record, each record further out adds one, and -1 marks a global.
 */
#include <gtest/gtest.h>

#include "lua/internal/parser.h"
#include "lua/internal/resolver.h"
#include "lua/internal/vm_state.h"

using namespace sorrel::lua;

namespace {

ResolvedChunk resolve(const std::string& source) {
  return Resolver("t").resolve(Parser(Lexer(source, "t").scanTokens(), "t").parseChunk());
}

}  // namespace

TEST(LuaResolver, UpvalueDepthCountsTheFunctionScope) {
  // a and f take chunk slots 0 and 1; f's body declares nothing, so its record has no slots and
  // the read of a is one record out, at depth 1, slot 0.
  auto chunk = resolve("local a = 1; local function f() return a end");
  EXPECT_EQ(chunk.slotCount, 2u);
  auto decl = asStmt<FunctionDeclarationStmt>(chunk.statements[1]);
  EXPECT_EQ(decl->target.slot, 1u);
  EXPECT_EQ(decl->function->slotCount, 0u);
  auto ret = asStmt<ReturnStmt>(decl->function->body[0]);
  auto a = asExpr<VariableExpr>(ret->values[0]);
  EXPECT_EQ(a->depth, 1);
  EXPECT_EQ(a->slot, 0u);
}

TEST(LuaResolver, RedeclarationTakesANewSlotAfterItsValue) {
  // The second x gets a new slot, yet its initializer still reads the first x in slot 0, because
  // the new name is declared only after its value is resolved.
  auto chunk = resolve("local x = 1; local x = x + 1");
  auto second = asStmt<AssignmentStmt>(chunk.statements[1]);
  EXPECT_EQ(second->targets[0].slot, 1u);
  auto sum = asExpr<BinaryExpr>(second->values[0]);
  auto x = asExpr<VariableExpr>(sum->left);
  EXPECT_EQ(x->depth, 0);
  EXPECT_EQ(x->slot, 0u);
  // Repeating a name in one local statement gives each occurrence its own slot.
  auto pair = asStmt<AssignmentStmt>(resolve("local x, x = 1, 2").statements[0]);
  EXPECT_EQ(pair->targets[0].slot, 0u);
  EXPECT_EQ(pair->targets[1].slot, 1u);
}

TEST(LuaResolver, LoopScopesAndClosureFlags) {
  // A closure-free loop keeps its locals in the enclosing record, after the ones in scope.
  auto chunk = resolve("local n = 3 for i = 1, n do local y = i end");
  // n is slot 0, the loop variable i slot 1 and y slot 2: the loop's range starts at 1 and spans
  // two slots, and the limit n is read at depth 0 from the same record.
  EXPECT_EQ(chunk.slotCount, 3u);
  auto loop = asStmt<NumericForStmt>(chunk.statements[1]);
  EXPECT_EQ(loop->firstSlot, 1u);
  EXPECT_EQ(loop->slotCount, 2u);
  EXPECT_EQ(loop->variableSlot, 1u);
  EXPECT_EQ(asExpr<VariableExpr>(loop->limit)->depth, 0);
  EXPECT_TRUE(loop->closureFree);
  auto local = asStmt<AssignmentStmt>(loop->body[0]);
  EXPECT_EQ(local->targets[0].slot, 2u);
  EXPECT_EQ(asExpr<VariableExpr>(local->values[0])->depth, 0);

  // The closure reads y, a loop local, so the loop is not closure-free.
  auto withClosure = asStmt<WhileStmt>(
      resolve("while x do local y = 1 g(function() return y end) end").statements[0]);
  EXPECT_FALSE(withClosure->closureFree);
  // A function that uses no local of an enclosing function closes over no record.
  auto captureFree = asStmt<WhileStmt>(resolve("while x do g(function(a) return a end) end").statements[0]);
  EXPECT_TRUE(captureFree->closureFree);
  // h refers to itself, so the inner block's local is captured and the outer branch that contains
  // that block is not closure-free either; with no else part, the else slot count is 0.
  auto nested = asStmt<IfStmt>(
      resolve("if a then if b then local function h() return h end end end").statements[0]);
  EXPECT_FALSE(nested->branches[0].closureFree);
  EXPECT_EQ(nested->elseSlotCount, 0u);
  // k and v take slots 0 and 1, and the body's z brings the loop to three slots.
  auto gfor = asStmt<GenericForStmt>(resolve("for k, v in pairs(t) do local z end").statements[0]);
  EXPECT_EQ(gfor->slots, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(gfor->slotCount, 3u);
}

TEST(LuaResolver, BlocksWithClosuresOwnRecordsAndEndedBlocksFreeTheirSlots) {
  // The if branch holds no closure, so its locals stay in the chunk's record; the while body holds
  // a closure reading e and a, so it gets a record of its own numbered from 0.
  auto chunk = resolve(
      "local a = 1 if a then local b = 2 local c = 3 end local d = 4 "
      "while a do local e = a local f = function() return e + a end end");
  EXPECT_EQ(chunk.slotCount, 3u);  // a, then b and c, whose slots d takes again
  auto branch = asStmt<IfStmt>(chunk.statements[1])->branches[0];
  EXPECT_EQ(branch.firstSlot, 1u);
  EXPECT_EQ(branch.slotCount, 2u);
  EXPECT_EQ(asStmt<AssignmentStmt>(chunk.statements[2])->targets[0].slot, 1u);
  auto loop = asStmt<WhileStmt>(chunk.statements[3]);
  EXPECT_FALSE(loop->closureFree);
  EXPECT_EQ(loop->firstSlot, 0u);
  EXPECT_EQ(loop->slotCount, 2u);
  auto f = asExpr<FunctionExpr>(asStmt<AssignmentStmt>(loop->body[1])->values[0]);
  auto sum = asExpr<BinaryExpr>(asStmt<ReturnStmt>(f->body[0])->values[0]);
  EXPECT_EQ(asExpr<VariableExpr>(sum->left)->depth, 1);   // e, in the loop's own record
  EXPECT_EQ(asExpr<VariableExpr>(sum->right)->depth, 2);  // a, one record further out
}

TEST(LuaResolver, LaterLocalIsAGlobalInsideEarlierFunction) {
  // later is declared after f, so inside f the name does not resolve to that local and is marked
  // as a global.
  auto chunk = resolve("local function f() return later end local later = 1");
  auto f = asStmt<FunctionDeclarationStmt>(chunk.statements[0]);
  auto use = asExpr<VariableExpr>(asStmt<ReturnStmt>(f->function->body[0])->values[0]);
  EXPECT_EQ(use->depth, -1);
}

TEST(LuaGlobalSlots, NewNamesGetSlotsInWalkOrderOnce) {
  // Global slots are handed out on first request in order, and a repeated name gets its first slot
  // back.
  LuaVM::Impl vm;
  EXPECT_EQ(vm.resolveGlobalSlot("a"), 0u);
  EXPECT_EQ(vm.resolveGlobalSlot("b"), 1u);
  EXPECT_EQ(vm.resolveGlobalSlot("a"), 0u);
  // bindGlobalSlots numbers the globals it has not seen after a and b, p then q; r is local and
  // gets none, and the assignment target records the slot it was given.
  auto chunk = resolve("p = q local r = 1 r = p");
  vm.bindGlobalSlots(chunk);
  EXPECT_EQ(vm.globalSlots.at("p"), 2u);
  EXPECT_EQ(vm.globalSlots.at("q"), 3u);
  EXPECT_EQ(vm.globalSlots.count("r"), 0u);
  auto assign = asStmt<AssignmentStmt>(chunk.statements[0]);
  EXPECT_TRUE(assign->targets[0].hasGlobalSlot);
  EXPECT_EQ(assign->targets[0].globalSlot, 2u);
  // p and q already have slots, so only x extends the value list.
  auto again = resolve("x = p q()");
  std::size_t before = vm.globalValues.size();
  vm.bindGlobalSlots(again);
  EXPECT_EQ(vm.globalValues.size(), before + 1);  // only x is new

  // Reading a slot past the end gives nil, and writing slot 10 grows the values to 11 entries.
  EXPECT_TRUE(vm.getGlobalValue(std::size_t{1000}).isNil());
  vm.setGlobalValue(std::size_t{10}, Value(5));
  EXPECT_EQ(vm.globalValues.size(), 11u);
  // Setting by name reuses a's existing slot, while reading an unknown name by name allocates a
  // slot for it, growing the list by one.
  vm.setGlobalValue("a", Value());
  EXPECT_EQ(vm.resolveGlobalSlot("a"), 0u);
  std::size_t size = vm.globalValues.size();
  EXPECT_TRUE(vm.getGlobalValue("fresh").isNil());
  EXPECT_EQ(vm.globalValues.size(), size + 1);
}
