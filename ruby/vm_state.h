#pragma once
// The state of one interpreter: its global store and, in the files named after each concern, the
// instruction VM, the fast path, the library registration and the facade operations.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruby/frame_arena.h"
#include "ruby/program.h"
#include "ruby/ruby_vm.h"

namespace sorrel::ruby {

struct RubyVM::Impl {
  std::unordered_map<std::string, std::size_t> globalSlots;   // slot of each global name
  // Value of each slot; a deque, so a value stays where it is when globals are added and the
  // instruction loop may keep its address.
  std::deque<RubyValue> globalValues;
  std::vector<std::uint8_t> globalDefined;                    // 1 once the slot was assigned
  RubyVM* owner = nullptr;  // handed to native functions as their RubyVM&
  // Told apart from every other interpreter of the process: the slot caches in a Program say
  // whose slots they hold, so an interpreter never follows a slot number another one cached.
  const std::uint64_t serial = nextInterpreterSerial();
  // Locals and operand stacks of the calls the instruction loop is running.
  FrameArena frames;
  // Argument vectors handed to native functions, one per depth of native calls in progress; a
  // deque, so a nested call adding one leaves the outer calls' vectors where they are.
  std::deque<std::vector<RubyValue>> nativeArguments;
  std::size_t nativeArgumentDepth = 0;

  // Global store (global_store.cpp).
  static std::uint64_t nextInterpreterSerial();
  // Empties a function's instruction slot caches unless they hold this interpreter's slots.
  void claimSlotCaches(const CompiledFunction& function) {
    if (function.globalSlotOwner == serial) [[likely]] return;
    function.globalSlotCache.assign(function.globalSlotCache.size(), kNoGlobalSlot);
    function.globalValueCache.assign(function.globalValueCache.size(), nullptr);
    function.globalSlotOwner = serial;
  }
  std::size_t ensureGlobalSlot(const std::string& name);
  std::size_t resolveGlobalSlot(const std::string& name) const;
  std::optional<RubyValue> getGlobalBySlot(std::size_t slot) const;
  // The stored value itself, or null; the VM's reads copy from it only once.
  const RubyValue* findGlobalBySlot(std::size_t slot) const {
    // The two vectors always have the same length; the byte vector's is the cheaper to read.
    if (slot >= globalDefined.size() || !globalDefined[slot]) {
      return nullptr;
    }
    return &globalValues[slot];
  }
  void setGlobalSlotValue(std::size_t slot, RubyValue value);
  // The store rule every global write follows: the name's slot, then its value. Every read goes
  // through the slots, so a global is held once: a second by-name copy would cost each write a
  // copy and keep every text a global holds shared, so that appending to it always copied.
  void storeGlobal(const std::string& name, const RubyValue& value);
  void storeGlobalAt(std::size_t slot, const RubyValue& value) { setGlobalSlotValue(slot, value); }
  // The store rule for a slot that exists; false (nothing stored) otherwise.
  [[gnu::always_inline]] bool storeGlobalKnownSlot(std::size_t slot, const RubyValue& value) {
    if (slot >= globalValues.size()) return false;
    globalValues[slot] = value;
    globalDefined[slot] = 1;
    return true;
  }

  // Instruction VM (instruction_vm.cpp).
  // Sizes a function's per-instruction vectors to its code and claims its slot caches.
  void readyFunction(const CompiledFunction& function, const Program& program, bool isEntry);
  // Where a call was made, for the failures that belong to the call rather than to the callee's
  // code: a call nested too deep is reported at the call that went too far. A call from a native
  // or from the host has no line of its own and names line 0 of the callee's program.
  struct CallSite {
    const Program* program;
    std::uint32_t line;
  };
  RubyValue executeFunction(const std::shared_ptr<Program>& program, std::int32_t functionIndex,
                            const RubyValue* arguments, std::size_t argumentCount,
                            CallSite site);
  // executeFunction for a function its caller found in its program.
  RubyValue runFunction(const std::shared_ptr<Program>& program, const CompiledFunction& function,
                        bool isEntry, const RubyValue* arguments, std::size_t argumentCount,
                        CallSite site);
  RubyValue callValue(const std::shared_ptr<Program>& program, const RubyValue& callee,
                      const RubyValue* arguments, std::size_t argumentCount, std::uint32_t line);

  // Fast path (fast_path.cpp).
  RubyValue executeFastFunction(const std::shared_ptr<Program>& program,
                                const CompiledFunction& function, const RubyValue* arguments,
                                std::size_t argumentCount);
  RubyValue evaluateFastNode(const std::shared_ptr<Program>& program,
                             const CompiledFunction& function, std::int32_t nodeIndex,
                             const RubyValue* arguments, std::size_t argumentCount);
  // The value of the expression rooted at a function's fastGuardRoot or fastRoot, recursively or,
  // for deep trees, in postfix order.
  RubyValue evaluateFastExpression(const std::shared_ptr<Program>& program,
                                   const CompiledFunction& function, std::int32_t root,
                                   const RubyValue* arguments, std::size_t argumentCount);
  RubyValue fastOperandValue(const Program& program, const FastNode& node,
                             const RubyValue* arguments, std::size_t argumentCount);
  enum class PCallOutcome { Succeeded, Failed, NotSettled };
  PCallOutcome tryCallValueForPCall(const std::shared_ptr<Program>& program,
                                    const RubyValue& callee, const RubyValue* arguments,
                                    std::size_t argumentCount, std::uint32_t line,
                                    RubyValue& result, std::string& error) noexcept;

  // Standard library registration (standard_library.cpp).
  void bindDefaults();

  // Facade operations (ruby_vm.cpp).
  void bindFunction(const std::string& name, RubyNativeFunction function);
  void setGlobal(const std::string& name, RubyValue value);
  bool getGlobal(const std::string& name, RubyValue& value) const;
  RubyBytecode compileScript(const std::string& source, const std::string& chunkName);
  bool writeBytecodeFile(const std::string& source, const std::string& outputPath,
                         const std::string& chunkName, std::string* error);
  RubyResult runScriptString(const std::string& source, const std::string& chunkName);
  RubyResult runScriptFile(const std::string& path);
  RubyResult runBytecode(const RubyBytecode& bytecode);
  RubyResult runBytecodeFile(const std::string& path);
};

// The argument vector handed to natives called without arguments, made once per process.
const std::vector<RubyValue>& emptyArguments();

// The builtins' behaviour, shared by the VM, pcall's direct path and the registered objects.
// The message error raises; throws the argument-count message itself.
std::string errorBuiltinMessage(const RubyValue* arguments, std::size_t argumentCount);
RubyValue tableSetBuiltin(const RubyValue* arguments, std::size_t argumentCount);

}  // namespace sorrel::ruby
