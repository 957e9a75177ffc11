#pragma once
// The scope functions of the interpreter: linear searches over one scope or over the visible part
// of the block-scope stack. Each read-only function has a Mutable twin.

#include <cstddef>
#include <string>
#include <vector>

#include "script/front_end/parsed_line.h"
#include "script/values/value.h"

namespace sorrel {

// Scopes made by an assignment start with room for this many entries; most blocks and calls
// declare only a few names.
constexpr std::size_t kScopeReserveEntries = 4;

const Variable* findScopeValue(const Scope& scope, const std::string& name);
Variable* findScopeValueMutable(Scope& scope, const std::string& name);
const Variable* findScopeValueAndSlot(const Scope& scope, const std::string& name,
                                      std::size_t& slot);
Variable* findScopeValueAndSlotMutable(Scope& scope, const std::string& name, std::size_t& slot);
// Overwrites the first entry with the name, else appends one.
void setScopeValue(Scope& scope, const std::string& name, const Variable& value);
// The value at `slot` when that entry still has the name.
const Variable* getCachedScopeValue(const Scope& scope, const std::string& name,
                                    std::size_t slot);
Variable* getCachedScopeValueMutable(Scope& scope, const std::string& name, std::size_t slot);
// The value at the token's cached slot when `scope` is the very scope it cached and the entry
// there has the name (scopes live in vectors, so a new scope can reuse a dead one's address).
const Variable* getDirectScopeValue(const Scope& scope, const std::string& name,
                                    const TokenAnalysis& analysis);
Variable* getDirectScopeValueMutable(Scope& scope, const std::string& name,
                                     const TokenAnalysis& analysis);
// The visible block scope at `distance` from the innermost; null when there is none.
const Scope* getVisibleLocalScope(const std::vector<Scope>& blockScopes, std::size_t base,
                                  std::size_t distance);
Scope* getVisibleLocalScopeMutable(std::vector<Scope>& blockScopes, std::size_t base,
                                   std::size_t distance);
const Variable* findVisibleLocalScopeValue(const std::vector<Scope>& blockScopes,
                                           std::size_t base, const std::string& name);
Variable* findVisibleLocalScopeValueMutable(std::vector<Scope>& blockScopes, std::size_t base,
                                            const std::string& name);
const Variable* findVisibleLocalScopeValueAndSlot(const std::vector<Scope>& blockScopes,
                                                  std::size_t base, const std::string& name,
                                                  std::size_t& distance, std::size_t& slot,
                                                  const Scope*& scope);
Variable* findVisibleLocalScopeValueAndSlotMutable(std::vector<Scope>& blockScopes,
                                                   std::size_t base, const std::string& name,
                                                   std::size_t& distance, std::size_t& slot,
                                                   Scope*& scope);

}  // namespace sorrel
