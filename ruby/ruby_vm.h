/*
 * Declares RubyVM, a movable but non-copyable handle whose state lives in a hidden Impl, plus free
 * functions that forward to its members. Binding functions and setting globals prepare the
 * environment. The compile, write and run methods then drive source text or bytecode through that
 * same Impl.
 */
#pragma once
// The Ruby-dialect interpreter ("SorrelBrix 0.1"): compiles source to SRBC bytes and runs source,
// files and bytecode on its instruction VM. Every run outcome is a RubyResult; only compileScript
// throws.

#include <memory>
#include <string>

#include "ruby/ruby_value.h"

namespace sorrel::ruby {

class RubyVM {
 public:
  // Library code reaches the Impl through impl() to compile, to execute functions or to read
  // owner.
  struct Impl;

  RubyVM();
  ~RubyVM();
  RubyVM(RubyVM&& other) noexcept;
  RubyVM& operator=(RubyVM&& other) noexcept;
  RubyVM(const RubyVM&) = delete;
  RubyVM& operator=(const RubyVM&) = delete;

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
  RubyResult runScriptFromBytecodeFile(const std::string& path);

  std::string valueToString(const RubyValue& value) const;

  // Returns the Impl without a null check, so it must not be called on a moved-from RubyVM.
  Impl& impl() { return *impl_; }

 private:
  // Null only after this object has been moved from.
  std::unique_ptr<Impl> impl_;
};

void bindCppFunctionToRubyVM(RubyVM& vm, const std::string& name, RubyNativeFunction function);
RubyResult runRubyScriptString(RubyVM& vm, const std::string& source,
                               const std::string& chunkName);
RubyResult runRubyScriptFile(RubyVM& vm, const std::string& path);
RubyResult runRubyBytecode(RubyVM& vm, const RubyBytecode& bytecode);
RubyResult runRubyScriptFromBytecodeFile(RubyVM& vm, const std::string& path);
RubyResult runRubyBytecodeFile(RubyVM& vm, const std::string& path);

}  // namespace sorrel::ruby
