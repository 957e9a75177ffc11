// Globals, the two scope stacks and name resolution through the per-token cache. Scoping is
// dynamic: visible block scopes, then every call scope innermost first, then the globals.
#include <atomic>
#include <limits>
#include <stdexcept>

#include "script/executors/scopes.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Cache fields are 16 bits wide; a distance, slot or depth beyond that is simply not cached.
constexpr std::size_t kMaxCacheField = std::numeric_limits<std::uint16_t>::max();

// A parameter with no argument reads this one static nil. The pointer returned to callers
// therefore stays valid after the search returns.
const Variable& nilValue() {
  static const Variable kNilValue;
  return kNilValue;
}

void clearCache(const TokenAnalysis& a) {
  // With cacheScope null, getDirectScopeValue matches no scope, so the next lookup searches in
  // full.
  a.cacheKind = kCacheNone;
  a.cacheScope = nullptr;
}

// These fields are written through a const reference, so they are mutable members of
// TokenAnalysis. A slot or depth of 70000 exceeds 65535, so the cache is cleared and the next
// lookup searches again.
void cacheScopeHit(const TokenAnalysis& a, std::uint8_t kind, std::size_t depth, std::size_t slot,
                   const Scope* scope) {
  if (depth > kMaxCacheField || slot > kMaxCacheField) {
    clearCache(a);
    return;
  }
  a.cacheKind = kind;
  a.cacheDepth = static_cast<std::uint16_t>(depth);
  a.cacheSlot = static_cast<std::uint16_t>(slot);
  a.cacheScope = scope;
}

}  // namespace

// ---- Scope functions --------------------------------------------------------------------------

const Variable* findScopeValue(const Scope& scope, const std::string& name) {
  std::size_t slot = 0;
  return findScopeValueAndSlot(scope, name, slot);
}

Variable* findScopeValueMutable(Scope& scope, const std::string& name) {
  std::size_t slot = 0;
  return findScopeValueAndSlotMutable(scope, name, slot);
}

const Variable* findScopeValueAndSlot(const Scope& scope, const std::string& name,
                                      std::size_t& slot) {
  // Linear scan in insertion order; the first entry whose name matches under sameScopeName wins.
  for (std::size_t i = 0; i < scope.size(); ++i) {
    if (sameScopeName(scope[i].first, name)) {
      slot = i;
      return &scope[i].second;
    }
  }
  return nullptr;
}

Variable* findScopeValueAndSlotMutable(Scope& scope, const std::string& name, std::size_t& slot) {
  return const_cast<Variable*>(findScopeValueAndSlot(scope, name, slot));
}

// An existing name is overwritten in place and keeps its slot. A new name is appended, so the
// slots of earlier names never move.
void setScopeValue(Scope& scope, const std::string& name, const Variable& value) {
  if (Variable* v = findScopeValueMutable(scope, name)) {
    *v = value;
    return;
  }
  scope.emplace_back(name, value);
}

const Variable* getCachedScopeValue(const Scope& scope, const std::string& name,
                                    std::size_t slot) {
  // The cached slot is trusted only if it is still in range and still holds the same name.
  // Otherwise the caller must search.
  if (slot < scope.size() && sameScopeName(scope[slot].first, name)) return &scope[slot].second;
  return nullptr;
}

Variable* getCachedScopeValueMutable(Scope& scope, const std::string& name, std::size_t slot) {
  return const_cast<Variable*>(getCachedScopeValue(scope, name, slot));
}

const Variable* getDirectScopeValue(const Scope& scope, const std::string& name,
                                    const TokenAnalysis& analysis) {
  // Serves only when the token last found its name in this very scope.
  if (analysis.cacheScope != &scope) return nullptr;
  return getCachedScopeValue(scope, name, analysis.cacheSlot);
}

Variable* getDirectScopeValueMutable(Scope& scope, const std::string& name,
                                     const TokenAnalysis& analysis) {
  return const_cast<Variable*>(getDirectScopeValue(scope, name, analysis));
}

const Scope* getVisibleLocalScope(const std::vector<Scope>& blockScopes, std::size_t base,
                                  std::size_t distance) {
  // Only scopes at or above base are visible, and distance 0 is the last one. With 5 scopes and
  // base 2, distances 0 to 2 give indexes 4, 3 and 2; distance 3 gives null.
  if (base >= blockScopes.size() || distance >= blockScopes.size() - base) return nullptr;
  return &blockScopes[blockScopes.size() - 1 - distance];
}

Scope* getVisibleLocalScopeMutable(std::vector<Scope>& blockScopes, std::size_t base,
                                   std::size_t distance) {
  return const_cast<Scope*>(getVisibleLocalScope(blockScopes, base, distance));
}

const Variable* findVisibleLocalScopeValue(const std::vector<Scope>& blockScopes,
                                           std::size_t base, const std::string& name) {
  std::size_t distance = 0;
  std::size_t slot = 0;
  const Scope* scope = nullptr;
  return findVisibleLocalScopeValueAndSlot(blockScopes, base, name, distance, slot, scope);
}

Variable* findVisibleLocalScopeValueMutable(std::vector<Scope>& blockScopes, std::size_t base,
                                            const std::string& name) {
  return const_cast<Variable*>(findVisibleLocalScopeValue(blockScopes, base, name));
}

const Variable* findVisibleLocalScopeValueAndSlot(const std::vector<Scope>& blockScopes,
                                                  std::size_t base, const std::string& name,
                                                  std::size_t& distance, std::size_t& slot,
                                                  const Scope*& scope) {
  // Searches from the top down to base; scopes below base stay hidden. On a hit, the distance,
  // slot and scope are returned so the caller can cache them.
  if (base >= blockScopes.size()) return nullptr;
  const std::size_t visible = blockScopes.size() - base;
  for (std::size_t d = 0; d < visible; ++d) {
    const Scope& s = blockScopes[blockScopes.size() - 1 - d];
    if (const Variable* v = findScopeValueAndSlot(s, name, slot)) {
      distance = d;
      scope = &s;
      return v;
    }
  }
  return nullptr;
}

Variable* findVisibleLocalScopeValueAndSlotMutable(std::vector<Scope>& blockScopes,
                                                   std::size_t base, const std::string& name,
                                                   std::size_t& distance, std::size_t& slot,
                                                   Scope*& scope) {
  const Scope* found = nullptr;
  const Variable* v =
      findVisibleLocalScopeValueAndSlot(blockScopes, base, name, distance, slot, found);
  scope = const_cast<Scope*>(found);
  return const_cast<Variable*>(v);
}

// ---- Names held by scopes ---------------------------------------------------------------------

std::uint64_t SorrelScript::newScopeSerial() {
  // 0 is what a fresh token holds, so serials start above it.
  static std::atomic<std::uint64_t> next{1};
  // Relaxed ordering is enough, because only the uniqueness of each serial matters. The counter is
  // shared by every interpreter in the process.
  return next.fetch_add(1, std::memory_order_relaxed);
}

void SorrelScript::noteScopedName(const std::string& name, const TokenAnalysis* analysis) {
  // A token already noted for this interpreter skips the set lookup. Otherwise a name new to
  // scopedNames takes a fresh serial, which invalidates every token's unscoped verdict at once.
  if (analysis && analysis->scopedNotedBy == interpreterSerial) return;
  if (scopedNames.insert(name).second) scopedNamesSerial = newScopeSerial();
  if (analysis) analysis->scopedNotedBy = interpreterSerial;
}

// Called when a search found the name in no scope: the verdict holds until a new name joins.
void SorrelScript::noteUnscoped(const std::string& name, const TokenAnalysis& a,
                                const Variable* global) const {
  // A name that some scope has held, even one that no longer holds it, never gets the verdict; the
  // token is marked so it is not asked again. Otherwise the token records the current serial and
  // the global pointer found.
  if (a.scopedNotedBy == interpreterSerial) return;
  if (scopedNames.find(name) != scopedNames.end()) {
    a.scopedNotedBy = interpreterSerial;
    return;
  }
  a.unscopedSerial = scopedNamesSerial;
  a.unscopedGlobal = const_cast<Variable*>(global);
}

void SorrelScript::noteScopedNames(const ScriptCallable& callable) {
  // Each callable's parameters are noted once per interpreter.
  if (callable.paramsNotedBy == interpreterSerial) return;
  for (const std::string& name : callable.params) noteScopedName(name);
  callable.paramsNotedBy = interpreterSerial;
}

// ---- Globals ----------------------------------------------------------------------------------

void SorrelScript::pushVariable(const std::string& name, const Variable& value) {
  // A new global gets the next slot in the parallel value and defined vectors, and globalSlots
  // maps its name to that slot. Slots are never reassigned, which lets tokens keep a global's
  // slot. An existing name is overwritten and marked defined again.
  auto it = globalSlots.find(name);
  if (it == globalSlots.end()) {
    globalValues.push_back(value);
    globalDefined.push_back(true);
    globalSlots.emplace(name, globalValues.size() - 1);
    return;
  }
  const std::size_t slot = it->second;
  if (slot >= globalValues.size() || slot >= globalDefined.size()) {
    throw std::runtime_error("Internal slot error while setting variable: " + name);
  }
  globalValues[slot] = value;
  globalDefined[slot] = true;
}

Variable SorrelScript::pullVariable(const std::string& name) const {
  // Unlike resolveVariable, a missing name throws here.
  if (const Variable* v = resolveVariablePtr(name)) return *v;
  throw std::runtime_error("Variable not found: " + name);
}

// ---- Plain resolution -------------------------------------------------------------------------

const Variable* SorrelScript::resolveVariablePtr(const std::string& name) const {
  // The scope searches are skipped entirely when no block scope is visible and no call scope
  // exists. Fast-frame parameters are not searched here. A slot whose defined flag is false
  // resolves to nothing.
  if (blockScopes.size() > blockScopeBase || !callScopes.empty()) {
    if (const Variable* v = findVisibleLocalScopeValue(blockScopes, blockScopeBase, name)) {
      return v;
    }
    for (auto it = callScopes.rbegin(); it != callScopes.rend(); ++it) {
      if (const Variable* v = findScopeValue(*it, name)) return v;
    }
  }
  auto it = globalSlots.find(name);
  if (it == globalSlots.end()) return nullptr;
  const std::size_t slot = it->second;
  if (slot >= globalValues.size() || slot >= globalDefined.size() || !globalDefined[slot]) {
    return nullptr;
  }
  return &globalValues[slot];
}

bool SorrelScript::resolveVariable(const std::string& name, Variable& out) const {
  const Variable* v = resolveVariablePtr(name);
  if (!v) return false;
  out = *v;
  return true;
}

// ---- Resolution through the token cache -------------------------------------------------------

namespace {

// The slot of a global through the token: searched until found once, then kept (slots never move).
bool tokenGlobalSlot(const std::unordered_map<std::string, std::size_t>& slots,
                     std::uint64_t interpreter, const std::string& name, const TokenAnalysis& a,
                     std::size_t& slot) {
  // The cached slot belongs to one interpreter's serial and is redone for any other. A name not
  // yet in globalSlots is not cached, so a global defined later is found by the next lookup.
  if (!a.globalSlotKnown || a.globalSlotOwner != interpreter) {
    auto it = slots.find(name);
    if (it == slots.end()) return false;
    a.globalSlot = it->second;
    a.globalSlotKnown = true;
    a.globalSlotOwner = interpreter;
  }
  slot = a.globalSlot;
  return true;
}

}  // namespace

// The full search, in the order that defines what a name reads: the visible block scopes
// innermost first, the parameters of the running fast frames (innermost first), every call
// scope innermost first, the globals. The token's cache only remembers where the name was found
// last, for the hits that cachedScopeHit can confirm without a search: a hit elsewhere could be
// hidden by a nearer scope that took the name since, so it is never served unchecked.
const Variable* SorrelScript::searchVariableFastPtr(const std::string& name,
                                                    const TokenAnalysis* analysis) const {
  // Without a token analysis, this falls back to the uncached search, which does not see
  // fast-frame parameters.
  if (!analysis) return resolveVariablePtr(name);
  const TokenAnalysis& a = *analysis;

  auto global = [&]() -> const Variable* {
    std::size_t slot = 0;
    if (!tokenGlobalSlot(globalSlots, interpreterSerial, name, a, slot)) return nullptr;
    if (slot >= globalValues.size() || slot >= globalDefined.size() || !globalDefined[slot]) {
      return nullptr;
    }
    return &globalValues[slot];
  };

  // A name no scope has ever held can only be a global, at any depth.
  if (a.unscopedSerial == scopedNamesSerial) {
    // The token's global pointer is refreshed on every read taken through the verdict.
    const Variable* v = global();
    a.unscopedGlobal = const_cast<Variable*>(v);
    return v;
  }

  std::size_t distance = 0;
  std::size_t slot = 0;
  const Scope* scope = nullptr;
  if (const Variable* v = findVisibleLocalScopeValueAndSlot(blockScopes, blockScopeBase, name,
                                                            distance, slot, scope)) {
    cacheScopeHit(a, kCacheBlockScope, distance, slot, scope);
    return v;
  }
  // Fast-frame parameters come after the block scopes and before the call scopes. Depth 0 is the
  // running frame, and outer links count 1, 2, and so on. With 3 parameters and argc 2, the third
  // reads the shared nil.
  if (fastFrameCallable) {
    const std::vector<std::string>& params = fastFrameCallable->params;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i] != name) continue;
      cacheScopeHit(a, kCacheFastParameter, 0, i, nullptr);
      return i < fastFrameArgCount ? &fastFrameArgs[i] : &nilValue();
    }
    std::size_t depth = 1;
    for (const FastFrameLink* f = fastFrameOuter; f; f = f->outer, ++depth) {
      const std::vector<std::string>& hidden = f->callable->params;
      for (std::size_t i = 0; i < hidden.size(); ++i) {
        if (hidden[i] != name) continue;
        cacheScopeHit(a, kCacheFastParameter, depth, i, nullptr);
        return i < f->argc ? &f->args[i] : &nilValue();
      }
    }
  }
  // Call scopes are searched innermost first, and d is counted from the top.
  for (std::size_t d = 0; d < callScopes.size(); ++d) {
    const Scope& s = callScopes[callScopes.size() - 1 - d];
    if (const Variable* v = findScopeValueAndSlot(s, name, slot)) {
      cacheScopeHit(a, kCacheCallScope, d, slot, &s);
      return v;
    }
  }
  // After a full miss the cache is cleared, the global is read, and the token may take the
  // unscoped verdict.
  clearCache(a);
  const Variable* v = global();
  noteUnscoped(name, a, v);
  return v;
}

bool SorrelScript::resolveVariableFast(const std::string& name, const TokenAnalysis* analysis,
                                       Variable& out) const {
  // Copies the value, so out is unaffected by later writes to the variable.
  const Variable* v = resolveVariableFastPtr(name, analysis);
  if (!v) return false;
  out = *v;
  return true;
}

// The full search of a write: as a read's, but a fast frame's parameters are never written (its
// body only tests and returns; a function it calls sees them as a call scope).
Variable* SorrelScript::searchExistingVariableFastMutable(const std::string& name,
                                                          const TokenAnalysis* analysis,
                                                          bool defineGlobal) {
  // A slot that exists but is undefined counts as missing unless defineGlobal is true. In that
  // case the write marks it defined and returns the value already stored there.
  auto globalAt = [&](std::size_t slot) -> Variable* {
    if (slot >= globalValues.size() || slot >= globalDefined.size()) {
      throw std::runtime_error("Internal slot error while assigning variable: " + name);
    }
    if (!globalDefined[slot]) {
      if (!defineGlobal) return nullptr;
      globalDefined[slot] = true;
    }
    return &globalValues[slot];
  };

  // Without an analysis, the search order is the same minus the fast frames, and nothing is
  // cached.
  if (!analysis) {
    if (Variable* v = findVisibleLocalScopeValueMutable(blockScopes, blockScopeBase, name)) {
      return v;
    }
    for (auto it = callScopes.rbegin(); it != callScopes.rend(); ++it) {
      if (Variable* v = findScopeValueMutable(*it, name)) return v;
    }
    auto it = globalSlots.find(name);
    return it == globalSlots.end() ? nullptr : globalAt(it->second);
  }

  const TokenAnalysis& a = *analysis;
  auto global = [&]() -> Variable* {
    std::size_t slot = 0;
    if (!tokenGlobalSlot(globalSlots, interpreterSerial, name, a, slot)) return nullptr;
    return globalAt(slot);
  };

  // Same shortcut as the read: the verdict sends the write straight to the globals.
  if (a.unscopedSerial == scopedNamesSerial) {
    Variable* v = global();
    a.unscopedGlobal = v;
    return v;
  }

  std::size_t distance = 0;
  std::size_t slot = 0;
  Scope* scope = nullptr;
  if (Variable* v = findVisibleLocalScopeValueAndSlotMutable(blockScopes, blockScopeBase, name,
                                                             distance, slot, scope)) {
    cacheScopeHit(a, kCacheBlockScope, distance, slot, scope);
    return v;
  }
  for (std::size_t d = 0; d < callScopes.size(); ++d) {
    Scope& s = callScopes[callScopes.size() - 1 - d];
    if (Variable* v = findScopeValueAndSlotMutable(s, name, slot)) {
      cacheScopeHit(a, kCacheCallScope, d, slot, &s);
      return v;
    }
  }
  clearCache(a);
  Variable* v = global();
  noteUnscoped(name, a, v);
  return v;
}

// ---- Assignment -------------------------------------------------------------------------------

bool SorrelScript::assignExistingVariable(const std::string& name, const Variable& value) {
  // defineGlobal is true, so a known but undefined global slot becomes defined by this write.
  Variable* v = resolveExistingVariableFastMutable(name, nullptr, true);
  if (!v) return false;
  *v = value;
  return true;
}

bool SorrelScript::assignExistingVariableFast(const std::string& name,
                                              const TokenAnalysis* analysis,
                                              const Variable& value) {
  Variable* v = resolveExistingVariableFastMutable(name, analysis, true);
  if (!v) return false;
  *v = value;
  return true;
}

void SorrelScript::assignVariable(const std::string& name, const Variable& value,
                                  ScopeTarget target) {
  assignVariableFast(name, nullptr, value, target);
}

void SorrelScript::assignVariableFast(const std::string& name, const TokenAnalysis* analysis,
                                      const Variable& value, ScopeTarget target) {
  switch (target) {
    case ScopeTarget::BlockScope:
      noteScopedName(name, analysis);
      // With no visible block scope, a new one is pushed, so the write never lands in a scope
      // below base that belongs to a caller. The name is noted before the write so cached unscoped
      // verdicts stop holding.
      if (blockScopes.size() <= blockScopeBase) {
        blockScopes.emplace_back();
        blockScopes.back().reserve(kScopeReserveEntries);
      }
      setScopeValue(blockScopes.back(), name, value);
      return;
    case ScopeTarget::CallScope:
      noteScopedName(name, analysis);
      // Creates the first call scope on demand; otherwise the write goes to the innermost one.
      if (callScopes.empty()) {
        callScopes.emplace_back();
        callScopes.back().reserve(kScopeReserveEntries);
      }
      setScopeValue(callScopes.back(), name, value);
      return;
    case ScopeTarget::ExistingOrGlobal:
      // Writes the nearest existing binding in search order. Only when there is none is a global
      // created or redefined, and its slot, now surely in globalSlots, is remembered on the token.
      if (assignExistingVariableFast(name, analysis, value)) return;
      pushVariable(name, value);
      if (analysis) rememberGlobalSlot(*analysis, globalSlots.at(name));
      return;
  }
}

}  // namespace sorrel
