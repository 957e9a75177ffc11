// Script loading: load, loadFile and runFile, path resolution against the running script's
// directory with a fallback to the game's resources folder, and the compiled-file cache.
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/file_reading.h"
#include "script/executors/bytecode_program.h"
#include "script/front_end/error_position.h"
#include "script/executors/execution_guards.h"
#include "script/files/script_paths.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Matched only as a whole path component, that is "/Resources" followed by the end of the path or
// by '/'; "/ResourcesOld" does not count.
constexpr std::string_view kResourcesComponent = "/Resources";
// Paths written for the packaged layout name the scripts folder through this prefix.
constexpr std::string_view kPackagedScriptsPrefix = "ast/scripts/";
// Used both when stat fails and when reading fails, so either problem gives the same message
// followed by the resolved path.
constexpr char kOpenFailure[] = "Failed to open script file: ";

// Only a regular file (or what a symbolic link leads to) is a script.
bool readRegularFile(const std::string& path, std::string& text) {
  return static_cast<bool>(readWholeFile(path, text));
}

// Gives a two-value result: a default Variable first, then the message. load and loadFile use it
// to return compile and open errors as values instead of throwing them.
Variable failure(std::string message) {
  return Variable::makeMulti(std::vector<Variable>{Variable(), Variable(std::move(message))});
}

// Chunk 0 is the program's entry chunk. The directory and path are stored on the callable itself
// rather than read back from the program.
std::shared_ptr<ScriptCallable> makeLoadedFunction(const std::shared_ptr<BytecodeProgram>& program,
                                                   const std::string& dir,
                                                   const std::string& path) {
  auto callable = std::make_shared<ScriptCallable>();
  callable->isNative = false;
  callable->program = program;
  callable->chunkIndex = 0;
  callable->isLoadedChunk = true;
  callable->scriptDir = dir;
  callable->scriptPath = path;
  return callable;
}

// Pops what a loader pushed, only while its entry is still on top.
void popIfTop(std::vector<const std::string*>& stack, const std::string* entry) {
  // Compares pointers, not text: if the compile left another entry on top, nothing is popped.
  if (!stack.empty() && stack.back() == entry) stack.pop_back();
}

}  // namespace

bool pathExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string pathDirectory(const std::string& path) {
  // For "a/b/c.lua" the result is "a/b". For "/x" the cut is at 0, so the result is empty rather
  // than "/".
  const std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Adds a '/' only when base lacks one, so ("a/", "b") and ("a", "b") both give "a/b". The result
// is not normalised, and a "../" in relative stays as written.
std::string joinPath(std::string_view base, std::string_view relative) {
  if (base.empty()) return std::string(relative);
  std::string joined(base);
  if (joined.back() != '/') joined += '/';
  joined += relative;
  return joined;
}

std::string findResourcesRoot(std::string_view path) {
  std::size_t from = 0;
  // A hit that is not a whole component restarts the search one character later. In
  // "/x/ResourcesOld/Resources/s" the first hit is followed by 'O', so the second hit returns
  // "/x/ResourcesOld/Resources".
  for (;;) {
    const std::size_t at = path.find(kResourcesComponent, from);
    if (at == std::string_view::npos) return std::string();
    const std::size_t after = at + kResourcesComponent.size();
    if (after == path.size() || path[after] == '/') return std::string(path.substr(0, after));
    from = at + 1;
  }
}

// The stamp is the size plus the modification time to the nanosecond. On failure the outputs are
// left untouched.
bool getFileCacheStamp(const std::string& path, std::uint64_t& size, std::int64_t& seconds,
                       std::int64_t& nanoseconds) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return true;
}

// An absolute path, or one that already names a regular file from the working directory, is used
// as given. Otherwise the path is tried against the script's directory, then the resources root,
// then root/scripts. For base "/g/Resources/lv" and path "ast/scripts/a.lua", the order is
// "/g/Resources/lv/ast/scripts/a.lua", then "/g/Resources/ast/scripts/a.lua", then
// "/g/Resources/scripts/a.lua".
std::string SorrelScript::resolvePath(const std::string& path) const {
  if (path.empty()) return path;
  if (path[0] == '/' || isRegularFile(path)) return path;
  std::string base;
  // The stacks hold pointers, and a null top is treated as having no directory.
  if (!scriptDirStack.empty() && scriptDirStack.back()) base = *scriptDirStack.back();
  if (base.empty() && !scriptPathStack.empty() && scriptPathStack.back()) {
    base = pathDirectory(*scriptPathStack.back());
  }
  if (base.empty()) return path;
  const std::string joined = joinPath(base, path);
  if (isRegularFile(joined)) return joined;
  const std::string root = findResourcesRoot(base);
  if (root.empty()) return joined;
  const std::string fromRoot = joinPath(root, path);
  if (isRegularFile(fromRoot)) return fromRoot;
  if (path.compare(0, kPackagedScriptsPrefix.size(), kPackagedScriptsPrefix) == 0) {
    const std::string candidate =
        joinPath(joinPath(root, "scripts"), path.substr(kPackagedScriptsPrefix.size()));
    if (isRegularFile(candidate)) return candidate;
  }
  // When nothing exists, the directory-relative join is returned, so the open error names that
  // path.
  return joined;
}

// A missing or non-string text throws, but a compile error comes back as a failure value. The
// chunk name is pushed by address only while compiling and is popped on both paths.
Variable SorrelScript::loadScriptChunk(const std::vector<Variable>& args) {
  if (args.empty() || args[0].type != VarType::String) {
    throw std::runtime_error("load(scriptText) requires a script string");
  }
  const std::string& text = args[0].stringValue();
  std::string chunkName;
  if (args.size() > 1 && args[1].type == VarType::String) chunkName = args[1].stringValue();
  const bool named = !chunkName.empty();
  try {
    if (named) scriptPathStack.push_back(&chunkName);
    auto program = std::make_shared<BytecodeProgram>(compileToBytecode(text));
    if (named) popIfTop(scriptPathStack, &chunkName);
    // Directory and path come from the compiled program's fields, not from chunkName.
    return Variable(makeLoadedFunction(program, program->scriptDir, program->scriptPath));
  } catch (const std::exception& e) {
    if (named) popIfTop(scriptPathStack, &chunkName);
    return failure(e.what());
  }
}

Variable SorrelScript::loadScriptFile(const std::vector<Variable>& args) {
  // Called outside the try, so a bad argument throws instead of becoming a failure value.
  const std::string resolved = resolveScriptFileArgument(args);
  try {
    return Variable(compiledScriptFile(resolved));
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

std::string SorrelScript::resolveScriptFileArgument(const std::vector<Variable>& args) const {
  if (args.empty() || args[0].type != VarType::String) {
    throw std::runtime_error("loadFile(path) requires a script path string");
  }
  return resolvePath(args[0].stringValue());
}

// Stats the file first, so a deleted file is never served from the cache. A cached program is
// reused only when its size, seconds and nanoseconds all match the current stamp. Otherwise the
// file is read and compiled again, and the cache entry is replaced.
std::shared_ptr<ScriptCallable> SorrelScript::compiledScriptFile(const std::string& resolved) {
  const std::string dir = pathDirectory(resolved);
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  if (!getFileCacheStamp(resolved, size, seconds, nanoseconds)) {
    throw std::runtime_error(kOpenFailure + resolved);
  }
  ScriptFileCacheEntry* entry = nullptr;
  const auto found = scriptFileCache.find(resolved);
  if (found != scriptFileCache.end() && found->second.program &&
      found->second.fileSize == size && found->second.modifiedSeconds == seconds &&
      found->second.modifiedNanoseconds == nanoseconds) {
    entry = &found->second;
  } else {
    std::string text;
    if (!readRegularFile(resolved, text)) throw std::runtime_error(kOpenFailure + resolved);
    std::shared_ptr<BytecodeProgram> program;
    {
      StackDepthRestorer<std::vector<const std::string*>> dirs(scriptDirStack);
      StackDepthRestorer<std::vector<const std::string*>> paths(scriptPathStack);
      // &dir and &resolved point at locals of this call, so these entries must be gone from the
      // stacks when the block closes.
      if (!dir.empty()) scriptDirStack.push_back(&dir);
      scriptPathStack.push_back(&resolved);
      program = std::make_shared<BytecodeProgram>(compileToBytecode(text, OneShotLines::Drop));
    }
    program->scriptDir = dir;
    program->scriptPath = resolved;
    // Every function declared in the file gets the file's directory and path, as the program
    // itself does.
    for (BytecodeFunctionDecl& decl : program->functions) {
      decl.scriptDir = dir;
      decl.scriptPath = resolved;
    }
    ScriptFileCacheEntry fresh;
    fresh.program = std::move(program);
    fresh.fileSize = size;
    fresh.modifiedSeconds = seconds;
    fresh.modifiedNanoseconds = nanoseconds;
    // Replacing the entry drops any callable made for the old program, so the next line builds a
    // new one.
    entry = &(scriptFileCache[resolved] = std::move(fresh));
  }
  // Built once per cache entry, so repeated loads of an unchanged file return the same shared
  // callable.
  if (!entry->function) entry->function = makeLoadedFunction(entry->program, dir, resolved);
  return entry->function;
}

// Loads as loadFile does, but a failure leaves as it was raised, so a finished report stays one.
Variable SorrelScript::runScriptFile(const std::vector<Variable>& args) {
  // No try here, so open, compile and runtime errors all propagate. The chunk is run with no
  // arguments.
  return invokeCallable(Variable(compiledScriptFile(resolveScriptFileArgument(args))), {});
}

// Uses the same path resolution as loadFile but returns the raw text, with no compile and no
// cache.
Variable SorrelScript::readScriptFile(const std::vector<Variable>& args) {
  if (args.empty() || args[0].type != VarType::String) {
    throw std::runtime_error("Expected a script path string");
  }
  const std::string resolved = resolvePath(args[0].stringValue());
  std::string text;
  if (!readRegularFile(resolved, text)) throw std::runtime_error(kOpenFailure + resolved);
  return Variable(std::move(text));
}

}  // namespace sorrel
