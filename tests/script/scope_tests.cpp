#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script/executors/scopes.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

using Target = SorrelScript::ScopeTarget;

class Scopes : public ::testing::Test {
 protected:
  SorrelScript s{SorrelScript::BareInterpreter{}};

  int readInt(const std::string& name, const TokenAnalysis* a = nullptr) {
    const Variable* v = s.resolveVariableFastPtr(name, a);
    if (!v) return -999;
    return v->type == VarType::Int ? v->intValue() : -998;
  }
};

TEST_F(Scopes, PushVariableWritesOnlyTheGlobal) {
  s.assignVariable("x", Variable(1), Target::BlockScope);
  s.pushVariable("x", Variable(2));
  EXPECT_EQ(s.pullVariable("x").intValue(), 1);
  s.blockScopes.clear();
  EXPECT_EQ(s.pullVariable("x").intValue(), 2);
  // Slots are handed out in order and never move.
  s.pushVariable("y", Variable(3));
  EXPECT_EQ(s.globalSlots.at("x"), 0u);
  EXPECT_EQ(s.globalSlots.at("y"), 1u);
  EXPECT_EQ(s.globalValues.size(), s.globalDefined.size());
}

TEST_F(Scopes, PullVariable) {
  try {
    s.pullVariable("nowhere");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Variable not found: nowhere");
  }
  s.assignVariable("p", Variable(5), Target::CallScope);
  EXPECT_EQ(s.pullVariable("p").intValue(), 5);
}

TEST_F(Scopes, DynamicScopingAndTheirOrder) {
  s.pushVariable("x", Variable(1));
  s.assignVariable("x", Variable(2), Target::BlockScope);  // the caller's local
  s.callScopes.emplace_back();                              // a call: base is not moved
  EXPECT_EQ(s.pullVariable("x").intValue(), 2);
  // Call scopes of every active call are searched, innermost first.
  s.callScopes.back().emplace_back("y", Variable(10));
  s.callScopes.emplace_back();
  s.callScopes.back().emplace_back("y", Variable(11));
  EXPECT_EQ(s.pullVariable("y").intValue(), 11);
  // Hiding the block scopes (a coroutine turn or a call that moves the base) hides the local.
  s.blockScopeBase = s.blockScopes.size();
  EXPECT_EQ(s.pullVariable("x").intValue(), 1);
  s.blockScopeBase = 0;
  s.callScopes.clear();
  s.blockScopes.clear();
  EXPECT_EQ(s.pullVariable("x").intValue(), 1);
  EXPECT_EQ(s.resolveVariablePtr("y"), nullptr);
}

TEST_F(Scopes, AssignmentTargets) {
  s.pushVariable("g", Variable(1));
  s.callScopes.emplace_back();  // inside a function
  s.assignVariable("g", Variable(2), Target::ExistingOrGlobal);
  EXPECT_TRUE(s.callScopes.back().empty());  // no local made without a local declaration
  s.callScopes.clear();
  EXPECT_EQ(s.pullVariable("g").intValue(), 2);

  s.assignVariable("b", Variable(3), Target::BlockScope);
  EXPECT_EQ(s.blockScopes.size(), 1u);
  s.assignVariable("b", Variable(4), Target::BlockScope);
  EXPECT_EQ(s.blockScopes.size(), 1u);
  EXPECT_EQ(s.blockScopes.back().size(), 1u);
  s.assignVariable("c", Variable(5), Target::CallScope);
  EXPECT_EQ(s.callScopes.size(), 1u);
  s.assignVariable("fresh", Variable(6), Target::ExistingOrGlobal);
  EXPECT_TRUE(s.globalSlots.count("fresh"));
}

TEST_F(Scopes, CachedResolutionFollowsTheScopes) {
  TokenAnalysis a = s.analyseToken("v");
  EXPECT_EQ(readInt("v", &a), -999);  // a function reads a global before it exists
  s.callScopes.emplace_back();
  EXPECT_EQ(readInt("v", &a), -999);
  s.pushVariable("v", Variable(7));  // created by any statement
  EXPECT_EQ(readInt("v", &a), 7);
  EXPECT_TRUE(a.globalSlotKnown);

  s.assignVariable("v", Variable(8), Target::BlockScope);
  EXPECT_EQ(readInt("v", &a), 8);
  EXPECT_EQ(a.cacheKind, kCacheBlockScope);
  s.blockScopes.clear();
  EXPECT_EQ(readInt("v", &a), 7);
  s.callScopes.back().emplace_back("v", Variable(9));
  s.callScopes.emplace_back();
  EXPECT_EQ(readInt("v", &a), 9);
  EXPECT_EQ(a.cacheKind, kCacheCallScope);
  EXPECT_EQ(a.cacheDepth, 1u);
}

// Scopes are vector elements: a popped scope and the next one pushed share an address. A token
// cached against the first must not read a variable of another name from the second.
TEST_F(Scopes, ReusedScopeAddressIsNotTrusted) {
  s.pushVariable("v", Variable(100));
  TokenAnalysis a = s.analyseToken("v");

  s.callScopes.reserve(4);
  s.callScopes.emplace_back();
  s.callScopes.back().emplace_back("v", Variable(1));
  EXPECT_EQ(readInt("v", &a), 1);
  const Scope* first = &s.callScopes.back();
  s.callScopes.pop_back();
  s.callScopes.emplace_back();
  s.callScopes.back().emplace_back("w", Variable(5));
  ASSERT_EQ(&s.callScopes.back(), first);
  EXPECT_EQ(readInt("v", &a), 100);
  ASSERT_NE(s.resolveExistingVariableFastMutable("v", &a, true), nullptr);
  EXPECT_EQ(s.resolveExistingVariableFastMutable("v", &a, true)->intValue(), 100);

  s.callScopes.clear();
  s.blockScopes.reserve(4);
  s.assignVariable("v", Variable(2), Target::BlockScope);
  EXPECT_EQ(readInt("v", &a), 2);
  s.blockScopes.pop_back();
  s.assignVariable("w", Variable(6), Target::BlockScope);
  EXPECT_EQ(readInt("v", &a), 100);
}

TEST_F(Scopes, FastFrameParameters) {
  ScriptCallable f;
  f.params = {"a", "b"};
  Variable args[] = {Variable(1)};
  s.fastFrameCallable = &f;
  s.fastFrameArgs = args;
  s.fastFrameArgCount = 1;
  TokenAnalysis a = s.analyseToken("a");
  TokenAnalysis b = s.analyseToken("b");
  EXPECT_EQ(readInt("a", &a), 1);
  const Variable* missing = s.resolveVariableFastPtr("b", &b);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->type, VarType::Nil);  // beyond the supplied arguments
  EXPECT_EQ(b.cacheKind, kCacheFastParameter);
  // Parameters are invisible to plain resolution and cannot be assigned.
  EXPECT_EQ(s.resolveVariablePtr("a"), nullptr);
  EXPECT_EQ(s.resolveExistingVariableFastMutable("a", &a, true), nullptr);

  // Another fast function whose parameter at the cached index has another name.
  ScriptCallable g;
  g.params = {"b", "c"};
  Variable gargs[] = {Variable(40), Variable(41)};
  s.fastFrameCallable = &g;
  s.fastFrameArgs = gargs;
  s.fastFrameArgCount = 2;
  EXPECT_EQ(readInt("b", &b), 40);
  s.fastFrameCallable = nullptr;
}

// A token that read the global at some depth reads a caller's variable of the name as soon as one
// exists at that depth, and every cached hit gives way to a nearer scope that took the name since.
TEST_F(Scopes, CachedHitsGiveWayToNearerScopes) {
  s.pushVariable("n", Variable(1));
  s.noteScopedName("n");
  TokenAnalysis a = s.analyseToken("n");
  s.callScopes.emplace_back();
  EXPECT_EQ(readInt("n", &a), 1);
  s.callScopes.back().emplace_back("n", Variable(2));
  EXPECT_EQ(readInt("n", &a), 2);
  EXPECT_EQ(s.resolveExistingVariableFastMutable("n", &a, false)->intValue(), 2);

  // Found one call scope out, then the innermost call scope takes the name.
  s.callScopes.emplace_back();
  EXPECT_EQ(readInt("n", &a), 2);
  EXPECT_EQ(a.cacheKind, kCacheCallScope);
  EXPECT_EQ(a.cacheDepth, 1u);
  s.callScopes.back().emplace_back("n", Variable(3));
  EXPECT_EQ(readInt("n", &a), 3);

  // Found in a call scope, then a visible block scope takes it; then a block scope farther out,
  // then a nearer one.
  s.assignVariable("n", Variable(4), Target::BlockScope);
  EXPECT_EQ(readInt("n", &a), 4);
  s.blockScopes.emplace_back();
  EXPECT_EQ(readInt("n", &a), 4);
  EXPECT_EQ(a.cacheKind, kCacheBlockScope);
  EXPECT_EQ(a.cacheDepth, 1u);
  s.blockScopes.back().emplace_back("n", Variable(5));
  EXPECT_EQ(readInt("n", &a), 5);
  *s.resolveExistingVariableFastMutable("n", &a, false) = Variable(6);
  EXPECT_EQ(readInt("n"), 6);

  // A fast frame's parameter comes after the visible block scopes and before every call scope.
  ScriptCallable f;
  f.params = {"n"};
  Variable args[] = {Variable(7)};
  s.fastFrameCallable = &f;
  s.fastFrameArgs = args;
  s.fastFrameArgCount = 1;
  EXPECT_EQ(readInt("n", &a), 6);
  s.blockScopes.clear();
  EXPECT_EQ(readInt("n", &a), 7);
  s.fastFrameCallable = nullptr;
  EXPECT_EQ(readInt("n", &a), 3);
}

TEST_F(Scopes, AssignThroughTheCacheCreatesAndRemembersTheGlobal) {
  TokenAnalysis a = s.analyseToken("k");
  s.pushVariable("other", Variable(0));
  s.assignVariableFast("k", &a, Variable(3), Target::ExistingOrGlobal);
  EXPECT_TRUE(a.globalSlotKnown);
  EXPECT_EQ(a.globalSlot, 1u);
  EXPECT_TRUE(s.assignExistingVariableFast("k", &a, Variable(4)));
  EXPECT_EQ(s.pullVariable("k").intValue(), 4);
  EXPECT_FALSE(s.assignExistingVariable("missing", Variable(1)));
}

// A native that creates a global while another evaluator holds a pointer to one.
TEST_F(Scopes, GlobalsStayAddressStable) {
  s.pushVariable("held", Variable("text"));
  const Variable* held = s.resolveVariablePtr("held");
  for (int i = 0; i < 5000; ++i) s.pushVariable(std::string("g").append(std::to_string(i)), Variable(i));
  EXPECT_EQ(held->stringValue(), "text");
}

// A function's lines keep their name caches; run by a second interpreter whose globals sit in
// other slots, every name must still reach that interpreter's own global of the same name.
TEST(SharedLines, FunctionValuesReadTheCallingInterpretersGlobals) {
  SorrelScript first;
  first.runScript("x = 'first x'\ny = 'first y'\nfunction both()\nreturn x + ' ' + y\nend\n"
                  "function setX()\nx = 'set'\nend");
  const Variable both = first.pullVariable("both");
  const Variable setX = first.pullVariable("setX");
  EXPECT_EQ(first.invokeCallableFast(both, nullptr, 0).toString(), "first x first y");
  first.invokeCallableFast(setX, nullptr, 0);

  SorrelScript second;
  second.runScript("y = 'second y'\nx = 'second x'");
  for (const bool fast : {true, false}) {
    second.fastPathEnabled = fast;
    EXPECT_EQ(second.invokeCallableFast(both, nullptr, 0).toString(), "second x second y");
  }
  second.invokeCallableFast(setX, nullptr, 0);
  EXPECT_EQ(second.pullVariable("x").toString(), "set");
  EXPECT_EQ(second.pullVariable("y").toString(), "second y");
  EXPECT_EQ(first.invokeCallableFast(both, nullptr, 0).toString(), "set first y");
}

TEST(ScopeFunctions, Family) {
  Scope scope;
  setScopeValue(scope, "a", Variable(1));
  setScopeValue(scope, "b", Variable(2));
  setScopeValue(scope, "a", Variable(3));
  ASSERT_EQ(scope.size(), 2u);
  std::size_t slot = 9;
  ASSERT_NE(findScopeValueAndSlot(scope, "b", slot), nullptr);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(findScopeValue(scope, "a")->intValue(), 3);
  EXPECT_EQ(getCachedScopeValue(scope, "b", 1)->intValue(), 2);
  EXPECT_EQ(getCachedScopeValue(scope, "a", 1), nullptr);
  EXPECT_EQ(getCachedScopeValue(scope, "a", 5), nullptr);

  std::vector<Scope> stack(3);
  stack[0].emplace_back("x", Variable(0));
  stack[2].emplace_back("x", Variable(2));
  EXPECT_EQ(getVisibleLocalScope(stack, 1, 0), &stack[2]);
  EXPECT_EQ(getVisibleLocalScope(stack, 1, 1), &stack[1]);
  EXPECT_EQ(getVisibleLocalScope(stack, 1, 2), nullptr);
  EXPECT_EQ(getVisibleLocalScope(stack, 3, 0), nullptr);
  std::size_t distance = 9;
  const Scope* found = nullptr;
  EXPECT_EQ(findVisibleLocalScopeValueAndSlot(stack, 0, "x", distance, slot, found)->intValue(), 2);
  EXPECT_EQ(distance, 0u);
  EXPECT_EQ(found, &stack[2]);
  stack[2].clear();
  EXPECT_EQ(findVisibleLocalScopeValue(stack, 1, "x"), nullptr);  // stack[0] is hidden
  EXPECT_EQ(findVisibleLocalScopeValue(stack, 0, "x")->intValue(), 0);
}

}  // namespace
}  // namespace sorrel
