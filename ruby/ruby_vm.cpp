// The public interpreter object and its run pipeline: every run compiles to SRBC bytes first and
// loads those, so the bytes are the only road from the compiler to the VM.
#include "ruby/ruby_vm.h"


#include <stdexcept>
#include <string>

#include "common/file_reading.h"
#include "common/file_writing.h"
#include "ruby/bytecode_file.h"
#include "ruby/compiler.h"
#include "ruby/lexer.h"
#include "ruby/value_operations.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// Builds a failed RubyResult with an empty value and the given message; every error path in this
// file ends here, so callers get failure as data rather than as an exception.
RubyResult failed(std::string message) { return RubyResult{false, RubyValue(), std::move(message)}; }

}  // namespace

// ---- RubyVM::Impl: facade operations ----

void RubyVM::Impl::setGlobal(const std::string& name, RubyValue value) { storeGlobal(name, value); }

// Wraps the native function in a function value and stores it as a global under the same name, so
// scripts reach it the same way as any other global.
void RubyVM::Impl::bindFunction(const std::string& name, RubyNativeFunction function) {
  storeGlobal(name, makeFunctionValue(makeNativeFunction(name, std::move(function))));
}

// Looks the name up through its global slot; when nothing is stored there, returns false and
// leaves the caller's value untouched.
bool RubyVM::Impl::getGlobal(const std::string& name, RubyValue& value) const {
  const RubyValue* found = findGlobalBySlot(resolveGlobalSlot(name));
  if (!found) return false;
  value = *found;
  return true;
}

// Lexes, compiles and serializes in one pass, and any exception from these stages escapes to the
// caller, which is why the run and write methods wrap this call in try blocks.
RubyBytecode RubyVM::Impl::compileScript(const std::string& source, const std::string& chunkName) {
  Compiler compiler(Lexer(source, chunkName).scanTokens(), chunkName);
  return serializeProgram(compiler.compile());
}

RubyResult RubyVM::Impl::runScriptString(const std::string& source,
                                         const std::string& chunkName) {
  RubyBytecode bytecode;
  try {
    bytecode = compileScript(source, chunkName);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return runBytecode(bytecode);
}

// Loading and executing sit in separate try blocks, but both turn an exception into a failed
// result carrying its text, so a bad byte stream and a failing script look alike to the caller.
RubyResult RubyVM::Impl::runBytecode(const RubyBytecode& bytecode) {
  std::shared_ptr<Program> program;
  try {
    // The program is held by shared pointer because script function values carry a pointer to
    // their program and can outlive this call.
    program = std::make_shared<Program>(deserializeProgram(bytecode));
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  try {
    // Function index 0 is run as the script body with no arguments, under a call site at position
    // 0 of the program.
    RubyValue value = executeFunction(program, 0, nullptr, 0, CallSite{program.get(), 0});
    return RubyResult{true, std::move(value), std::string()};
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

namespace {

// A path that names no file, or something other than a regular file, cannot be opened as a
// script; a file that opened but failed to read (or to fit in memory) could not be read.
bool openedButUnread(FileReadStatus status) {
  return status.error == FileReadError::ReadFailed || status.error == FileReadError::TooLarge ||
         status.error == FileReadError::OutOfMemory;
}

}  // namespace

// The read-failure check comes first: a file that opened but could not be read, was too large or
// ran out of memory reports "unable to read", and any other failure reports "unable to open". The
// path also serves as the chunk name.
RubyResult RubyVM::Impl::runScriptFile(const std::string& path) {
  std::string source;
  const FileReadStatus status = readWholeFile(path, source);
  if (openedButUnread(status)) return failed("unable to read script file: " + path);
  if (!status) return failed("unable to open script file: " + path);
  return runScriptString(source, path);
}

RubyResult RubyVM::Impl::runBytecodeFile(const std::string& path) {
  RubyBytecode bytecode;
  // The raw file bytes go straight into the buffer; checking them is left to deserialization in
  // runBytecode.
  const FileReadStatus status = readWholeFile(path, bytecode.bytes);
  if (openedButUnread(status)) return failed("unable to read bytecode file: " + path);
  if (!status) return failed("unable to open bytecode file: " + path);
  return runBytecode(bytecode);
}

// Compile and write errors are both raised as exceptions and caught at the end. The method then
// returns false and stores the message in error when that pointer is non-null. It returns true
// only when the file was written.
bool RubyVM::Impl::writeBytecodeFile(const std::string& source, const std::string& outputPath,
                                     const std::string& chunkName, std::string* error) {
  try {
    const RubyBytecode bytecode = compileScript(source, chunkName);
    switch (writeWholeFileResult(outputPath, bytecode.bytes.data(), bytecode.bytes.size())) {
      case FileWriteResult::Written:
        return true;
      case FileWriteResult::OpenFailed:
        throw std::runtime_error("unable to open bytecode output file: " + outputPath);
      case FileWriteResult::WriteFailed:
        // A write failure leaves the switch and reaches the throw below, as would any result not
        // listed here.
        break;
    }
    throw std::runtime_error("unable to write bytecode output file: " + outputPath);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// ---- RubyVM ----

RubyVM::RubyVM() : impl_(std::make_unique<Impl>()) {
  // Defaults are bound before owner is set. owner must point at the RubyVM that holds this Impl,
  // because pcall hands *owner to the native functions it calls.
  impl_->bindDefaults();
  impl_->owner = this;
}

RubyVM::~RubyVM() = default;

// A move hands over the Impl and repoints owner at the new object. The moved-from RubyVM holds no
// Impl, so it supports only destruction or being assigned to.
RubyVM::RubyVM(RubyVM&& other) noexcept : impl_(std::move(other.impl_)) {
  if (impl_) impl_->owner = this;
}

RubyVM& RubyVM::operator=(RubyVM&& other) noexcept {
  if (this != &other) {
    impl_ = std::move(other.impl_);
    if (impl_) impl_->owner = this;
  }
  return *this;
}

void RubyVM::bindFunction(const std::string& name, RubyNativeFunction function) {
  impl_->bindFunction(name, std::move(function));
}
void RubyVM::setGlobal(const std::string& name, RubyValue value) {
  impl_->setGlobal(name, std::move(value));
}
bool RubyVM::getGlobal(const std::string& name, RubyValue& value) const {
  return impl_->getGlobal(name, value);
}
RubyBytecode RubyVM::compileScript(const std::string& source, const std::string& chunkName) {
  return impl_->compileScript(source, chunkName);
}
bool RubyVM::writeBytecodeFile(const std::string& source, const std::string& outputPath,
                               const std::string& chunkName, std::string* error) {
  return impl_->writeBytecodeFile(source, outputPath, chunkName, error);
}
RubyResult RubyVM::runScriptString(const std::string& source, const std::string& chunkName) {
  return impl_->runScriptString(source, chunkName);
}
RubyResult RubyVM::runScriptFile(const std::string& path) { return impl_->runScriptFile(path); }
RubyResult RubyVM::runBytecode(const RubyBytecode& bytecode) {
  return impl_->runBytecode(bytecode);
}
RubyResult RubyVM::runBytecodeFile(const std::string& path) {
  return impl_->runBytecodeFile(path);
}
// Reads and runs the file through the same path as runBytecodeFile.
RubyResult RubyVM::runScriptFromBytecodeFile(const std::string& path) {
  return impl_->runBytecodeFile(path);
}
// Formats through the value's own toString, using no interpreter state.
std::string RubyVM::valueToString(const RubyValue& value) const { return value.toString(); }

// The free functions below only forward to the matching RubyVM members.
void bindCppFunctionToRubyVM(RubyVM& vm, const std::string& name, RubyNativeFunction function) {
  vm.bindFunction(name, std::move(function));
}
RubyResult runRubyScriptString(RubyVM& vm, const std::string& source,
                               const std::string& chunkName) {
  return vm.runScriptString(source, chunkName);
}
RubyResult runRubyScriptFile(RubyVM& vm, const std::string& path) {
  return vm.runScriptFile(path);
}
RubyResult runRubyBytecode(RubyVM& vm, const RubyBytecode& bytecode) {
  return vm.runBytecode(bytecode);
}
RubyResult runRubyScriptFromBytecodeFile(RubyVM& vm, const std::string& path) {
  return vm.runScriptFromBytecodeFile(path);
}
RubyResult runRubyBytecodeFile(RubyVM& vm, const std::string& path) {
  return vm.runBytecodeFile(path);
}

}  // namespace sorrel::ruby
