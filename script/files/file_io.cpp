// The io table: files opened by io['open'], shell command output read through io['popen'], and
// the read, write and close functions of the file objects they return.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_reading.h"
#include "script/sorrel_script.h"

namespace sorrel {

// The open stream behind one file object, shared by its three functions. Every member is empty
// once the object is closed, so nothing can reach a closed stream.
struct FileHandle {
  std::shared_ptr<std::istream> input;   // empty unless opened for reading
  std::shared_ptr<std::ostream> output;  // empty unless opened for writing
  std::shared_ptr<std::FILE> pipe;       // the command's output; pclose runs when released
  bool isPipe = false;
};

namespace {

// The buffer of one pipe read: a line read is one fgets into it, so longer lines come back in
// pieces, and "*a" reads the output in chunks of this size.
constexpr std::size_t kPipeReadBufferBytes = 4096;

FileHandle* handleArgument(const std::vector<Variable>& args) {
  return static_cast<FileHandle*>(args[0].pointerValue());
}

// The three functions of a file object hold the handle; the object is closed when the last of
// them goes.
Variable makeFileObject(SorrelScript& script, std::shared_ptr<FileHandle> handle) {
  using Member = Variable (SorrelScript::*)(const std::vector<Variable>&);
  auto forward = [&script, &handle](Member member) {
    return script.createNativeCallable(
        [&script, handle, member](const std::vector<Variable>& args) {
          std::vector<Variable> forwarded;
          forwarded.reserve(args.size() + 1);
          forwarded.emplace_back(static_cast<void*>(handle.get()));
          // The object itself as first argument is the method-call form f['read'](f, '*a').
          const std::size_t first = !args.empty() && args[0].type == VarType::Table ? 1 : 0;
          forwarded.insert(forwarded.end(), args.begin() + static_cast<std::ptrdiff_t>(first),
                           args.end());
          return (script.*member)(forwarded);
        },
        "", BuiltinId::None);
  };
  VariableTable object;
  object["read"] = forward(&SorrelScript::fileReadFunction);
  object["write"] = forward(&SorrelScript::fileWriteFunction);
  object["close"] = forward(&SorrelScript::fileCloseFunction);
  return Variable(std::move(object));
}

std::shared_ptr<FileHandle> openPipe(const std::string& command, const std::string& mode) {
  std::FILE* raw = ::popen(command.c_str(), mode.c_str());
  if (!raw) return nullptr;
  auto handle = std::make_shared<FileHandle>();
  handle->pipe = std::shared_ptr<std::FILE>(raw, [](std::FILE* f) {
    if (f) ::pclose(f);
  });
  handle->isPipe = true;
  return handle;
}

std::shared_ptr<FileHandle> openFile(const std::string& path, const std::string& mode) {
  const auto has = [&mode](char c) { return mode.find(c) != std::string::npos; };
  const bool wantsWrite = has('w') || has('a') || has('+');
  const bool wantsRead = !wantsWrite || has('r') || has('+');
  std::ios::openmode flags = std::ios::binary;
  if (wantsRead) flags |= std::ios::in;
  if (wantsWrite) flags |= std::ios::out;
  if (has('a')) flags |= std::ios::app;
  if (has('w') && !has('a')) flags |= std::ios::trunc;
  std::error_code ignored;
  const std::filesystem::file_type type = std::filesystem::status(path, ignored).type();
  // A handle is for regular files only, whichever way it goes: a directory takes no reads or
  // writes, a FIFO blocks the open until the other end comes, and a device like /dev/zero never
  // reaches its end. A path that does not exist yet goes on to the open, which creates it for
  // writing and fails for "r".
  if (type != std::filesystem::file_type::not_found && !isRegularFile(path)) return nullptr;
  auto stream = std::make_shared<std::fstream>(path, flags);
  if (!stream->is_open()) return nullptr;
  auto handle = std::make_shared<FileHandle>();
  if (wantsRead) handle->input = stream;
  if (wantsWrite) handle->output = stream;
  return handle;
}

Variable readPipe(std::FILE* pipe, bool all) {
  char buffer[kPipeReadBufferBytes];
  if (all) {
    // fread rather than fgets: the output may hold NUL bytes, and they stay in the result.
    std::string text;
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    return Variable(std::move(text));
  }
  if (!std::fgets(buffer, static_cast<int>(sizeof buffer), pipe)) return Variable();
  std::string line(buffer, std::strlen(buffer));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return Variable(std::move(line));
}

Variable readStream(std::istream& in, bool all) {
  // A read that ran into the end leaves the stream failed; later reads must still see data
  // written or appended since.
  in.clear();
  try {
    if (all) {
      return Variable(
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::string line;
    if (!std::getline(in, line)) return Variable();
    return Variable(std::move(line));
  } catch (const std::ios_base::failure&) {
    // The file buffer throws when the system read fails; to the script that is nothing read.
    return Variable();
  }
}

}  // namespace

Variable SorrelScript::openFileFunction(const std::vector<Variable>& args, bool isPipe) {
  if (args.empty() || args[0].type != VarType::String) {
    throw std::runtime_error(isPipe ? "io['popen'](path[, mode]) requires a path string"
                                    : "io['open'](path[, mode]) requires a path string");
  }
  const std::string mode =
      args.size() > 1 && args[1].type == VarType::String ? args[1].stringValue() : "r";
  std::shared_ptr<FileHandle> handle = isPipe ? openPipe(args[0].stringValue(), mode)
                                              : openFile(resolvePath(args[0].stringValue()), mode);
  if (!handle) return Variable();
  return makeFileObject(*this, std::move(handle));
}

Variable SorrelScript::fileReadFunction(const std::vector<Variable>& args) {
  if (args.empty() || args[0].type != VarType::Pointer || !handleArgument(args)) {
    throw std::runtime_error("file['read'] requires a valid file handle");
  }
  FileHandle& handle = *handleArgument(args);
  const bool all =
      args.size() > 1 && args[1].type == VarType::String && args[1].stringValue() == "*a";
  if (handle.isPipe) return handle.pipe ? readPipe(handle.pipe.get(), all) : Variable();
  return handle.input ? readStream(*handle.input, all) : Variable();
}

Variable SorrelScript::fileWriteFunction(const std::vector<Variable>& args) {
  if (args.size() < 2 || args[0].type != VarType::Pointer) {
    throw std::runtime_error("file['write'] requires a valid file handle and at least one value");
  }
  FileHandle* handle = handleArgument(args);
  if (!handle || !handle->output) {
    throw std::runtime_error("file['write'] requires a writable file handle");
  }
  std::ostream& out = *handle->output;
  // On a file opened both ways the stream is shared with read, and a read that ran into the end
  // leaves it failed; that is no write failure, and the text must still be written.
  out.clear();
  for (std::size_t i = 1; i < args.size(); ++i) out << args[i].toString();
  out.flush();
  return Variable(!out.fail());
}

Variable SorrelScript::fileCloseFunction(const std::vector<Variable>& args) {
  if (args.empty() || args[0].type != VarType::Pointer) {
    throw std::runtime_error("file['close'] requires a valid file handle");
  }
  FileHandle* handle = handleArgument(args);
  if (!handle) return Variable(false);
  handle->input.reset();
  handle->output.reset();
  handle->pipe.reset();
  return Variable(true);
}

}  // namespace sorrel
