/*
 * Declares the arithmetic, ordering, equality, map-key and function-handle routines that the VM,
 * the fast path and the library share, so all of them follow one set of operator rules. Routines
 * that take a Program and a line report failures through runtimeError, whose message locationFor
 * prefixes with the Program's name and that line.
 */
#pragma once
// Operator semantics and the small routines the VM, the fast path and the library share. Errors
// carry the Program's name and the instruction's line.

#include <cstdint>
#include <memory>
#include <string>

#include "ruby/program.h"
#include "ruby/ruby_value.h"

namespace sorrel::ruby {

bool isNumeric(const RubyValue& value);
std::string locationFor(const Program& program, std::uint32_t line, const std::string& message);
// Never returns, so a caller may end a non-void function with it.
[[noreturn]] void runtimeError(const Program& program, std::uint32_t line,
                               const std::string& message);
const std::string& requireStringConstant(const Program& program, std::int32_t index,
                                         std::uint32_t line);

// Map keys are stored as text; findMapValue and setMapValue convert every non-string key through
// this, and it throws for a type without a text key.
std::string valueKeyString(const RubyValue& key);
const RubyValue* findMapValue(const RubyMap& map, const RubyValue& key);
// Mutable overload of the lookup; null still means the key is absent.
RubyValue* findMapValue(RubyMap& map, const RubyValue& key);
// Creates the entry when it is absent, so it always returns a slot the caller can assign.
RubyValue& setMapValue(RubyMap& map, const RubyValue& key);

bool valuesEqual(const RubyValue& left, const RubyValue& right);

RubyValue addValues(const RubyValue& left, const RubyValue& right, const Program& program,
                    std::uint32_t line);
RubyValue subtractValues(const RubyValue& left, const RubyValue& right, const Program& program,
                         std::uint32_t line);
RubyValue multiplyValues(const RubyValue& left, const RubyValue& right, const Program& program,
                         std::uint32_t line);
RubyValue divideValues(const RubyValue& left, const RubyValue& right, const Program& program,
                       std::uint32_t line);
RubyValue moduloValues(const RubyValue& left, const RubyValue& right, const Program& program,
                       std::uint32_t line);
RubyValue negateValue(const RubyValue& value, const Program& program, std::uint32_t line);
RubyValue compareOrdered(const RubyValue& left, const RubyValue& right, OpCode op,
                         const Program& program, std::uint32_t line);
RubyValue arrayGet(const RubyValue& container, const RubyValue& index, const Program& program,
                   std::uint32_t line);

std::shared_ptr<RubyFunctionHandle> makeScriptFunction(const std::string& name,
                                                       std::int32_t functionIndex,
                                                       std::shared_ptr<Program> program);
std::shared_ptr<RubyFunctionHandle> makeNativeFunction(const std::string& name,
                                                       RubyNativeFunction native);

}  // namespace sorrel::ruby
