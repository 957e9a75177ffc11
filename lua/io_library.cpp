// The io library: files opened for reading and writing, and the standard streams.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/file_reading.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// file:read gathers large requests in portions of this size, so a request far beyond the file's
// size never allocates more than the bytes that actually arrive.
constexpr std::size_t kReadChunkBytes = std::size_t{64} << 10;

// A file counts as open only when the object holds a stream and that stream's fail bit is clear.
bool countsAsOpen(const NativeObject& object) { return object.file && !object.file->fail(); }

// The nil-plus-message pair that the file and stream functions return for errors they report
// instead of raising.
MultiValue failure(const char* text) { return MultiValue{Value(), Value(text)}; }

// There are two forms. The string "*a" reads everything to the end of the file; anything else is
// taken as a byte count. The count form returns nil when nothing arrives, and the "*a" form
// returns an empty string in that case.
MultiValue fileRead(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("file:read", args.size(), 1, 2);
  auto object = requireUserData("file:read", args, 0, line, NativeObject::Kind::File);
  // Unlike write and seek, reading a file that is not open gives a single nil with no message.
  if (!countsAsOpen(*object)) return MultiValue(Value());
  std::fstream& file = *object->file;
  // Clears the end-of-file bit an earlier read may have left. Without this, the next read would
  // fail at once.
  file.clear();
  if (args.size() == 2 && args[1].tag == ValueTag::String && args[1].str() == "*a") {
    std::string all;
    std::string buffer(kReadChunkBytes, '\0');
    // A full chunk leaves the stream true. The last partial chunk sets eof and fail, but a nonzero
    // gcount still lets its bytes be appended. For example, a 100 KiB file reads 65536 bytes and
    // then 36864 bytes, and the loop stops on eof.
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
      all.append(buffer, 0, static_cast<std::size_t>(file.gcount()));
      if (file.eof()) break;
    }
    // Reaching the end here is the request itself, not a short read.
    file.clear();
    return MultiValue(Value(std::move(all)));
  }
  std::int64_t size = requireInteger("file:read", args, 1, line);
  // A count of zero or less returns an empty string without touching the stream.
  if (size <= 0) return MultiValue(Value(""));
  std::string out;
  auto remaining = static_cast<std::uint64_t>(size);
  while (remaining > 0) {
    // Each round grows `out` by at most 64 KiB and then shrinks it to what arrived. For example,
    // asking for 1000000 bytes of a 10-byte file resizes to 65536, reads 10, resizes to 10, and
    // stops.
    std::size_t portion = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadChunkBytes));
    std::size_t before = out.size();
    out.resize(before + portion);
    file.read(out.data() + before, static_cast<std::streamsize>(portion));
    auto got = static_cast<std::size_t>(file.gcount());
    out.resize(before + got);
    remaining -= got;
    // A short read means end of file or a stream error, so the loop stops.
    if (got < portion) break;
  }
  // Nothing read at all is returned as nil, the end-of-file signal for the count form.
  if (out.empty()) return MultiValue(Value());
  return MultiValue(Value(std::move(out)));
}

// Each argument after the file is converted with toString and written in order. On success the
// file value itself is returned, so calls can chain. On failure, earlier arguments may already be
// in the stream buffer.
MultiValue fileWrite(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("file:write", args.size(), 2, kUnboundedArguments);
  auto object = requireUserData("file:write", args, 0, line, NativeObject::Kind::File);
  if (!countsAsOpen(*object)) return failure("file is not open");
  std::fstream& file = *object->file;
  // An eof bit left by reading would make the write fail, so the bits are reset first.
  file.clear();
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string text = args[i].toString();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.fail()) return failure("failed to write file");
  }
  // Bytes still buffered are not written yet: success is reported only after they reach the file.
  file.flush();
  if (file.fail()) return failure("failed to write file");
  return MultiValue(args[0]);
}

MultiValue fileSeek(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("file:seek", args.size(), 1, 3);
  auto object = requireUserData("file:seek", args, 0, line, NativeObject::Kind::File);
  if (!countsAsOpen(*object)) return failure("file is not open");
  // With no arguments, whence is "cur" and the offset is 0, so seek() just reports the current
  // position.
  std::string whence = args.size() >= 2 ? requireString("file:seek", args, 1, line) : "cur";
  std::int64_t offset = args.size() >= 3 ? requireInteger("file:seek", args, 2, line) : 0;
  std::ios::seekdir dir;
  if (whence == "set") dir = std::ios::beg;
  else if (whence == "cur") dir = std::ios::cur;
  else if (whence == "end") dir = std::ios::end;
  else return failure("invalid seek mode");
  std::fstream& file = *object->file;
  file.clear();
  // The get and put positions are both moved so that reads and writes continue from the same
  // place.
  file.seekg(offset, dir);
  file.seekp(offset, dir);
  if (file.fail()) {
    // The bits are cleared after a failed seek so that the file still counts as open afterwards.
    file.clear();
    return failure("seek failed");
  }
  std::streamoff position = file.tellg();
  // tellg gives -1 when it cannot report a position, and the put position is used instead.
  if (position < 0) position = file.tellp();
  return MultiValue(Value(static_cast<std::int64_t>(position)));
}

// Returns true whether or not the object held a stream.
MultiValue fileClose(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("file:close", args.size(), 1, 1);
  auto object = requireUserData("file:close", args, 0, line, NativeObject::Kind::File);
  if (object->file) object->file->close();
  return MultiValue(Value(true));
}

// Works on a C stream rather than an fstream. Flushing after each call makes the output appear at
// once, in order with other writers of the same stream.
MultiValue streamWrite(LuaVM&, ValueSpan args, std::uint32_t line) {
  requireArgumentCount("stream:write", args.size(), 2, kUnboundedArguments);
  auto object = requireUserData("stream:write", args, 0, line, NativeObject::Kind::Stream);
  if (object->stream == nullptr) return failure("stream is not available");
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string text = args[i].toString();
    std::fwrite(text.data(), 1, text.size(), object->stream);
  }
  std::fflush(object->stream);
  return MultiValue(args[0]);
}

// Wraps a native function in a new handle. The name given here is the one the function carries.
Value namedFunction(std::string name, NativeFunction function) {
  auto handle = std::make_shared<LuaFunctionHandle>();
  handle->kind = 1;
  handle->name = std::move(name);
  handle->native = std::move(function);
  return Value(std::move(handle));
}

// The stream object holds no fstream. Its name prefixes its method's name, as in "stdout:write".
std::shared_ptr<NativeObject> makeStream(std::FILE* stream, const char* name) {
  auto object = std::make_shared<NativeObject>();
  object->kind = NativeObject::Kind::Stream;
  object->stream = stream;
  object->name = name;
  return object;
}

}  // namespace

// Method lookup for file and stream objects. Each lookup builds a fresh function value, and an
// unknown field gives nil.
Value LuaVM::Impl::nativeObjectField(const std::shared_ptr<NativeObject>& object,
                                     const std::string& field, std::uint32_t line) {
  if (!object) failRuntime(line, "native object handle is empty");
  if (object->kind == NativeObject::Kind::File) {
    if (field == "read") return namedFunction("file:read", fileRead);
    if (field == "write") return namedFunction("file:write", fileWrite);
    if (field == "seek") return namedFunction("file:seek", fileSeek);
    if (field == "close") return namedFunction("file:close", fileClose);
    return Value();
  }
  // Any object that is not a file reaches this branch, and write is its only method.
  if (field == "write") return namedFunction(object->name + ":write", streamWrite);
  return Value();
}

void bindIoLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table) {
  vm.bindTableFunction(table, "open", [](LuaVM&, ValueSpan args, std::uint32_t line) {
    requireArgumentCount("io.open", args.size(), 1, 2);
    const std::string& path = requireString("io.open", args, 0, line);
    std::string mode = args.size() >= 2 ? requireString("io.open", args, 1, line) : "r";
    // Mode letters are searched anywhere in the string, and other characters are ignored. Binary
    // starts set and is dropped unless 'b' appears. For example, "rb" gives in|binary, "w" gives
    // out|trunc, and "x" matches no letter and falls back to in.
    std::ios::openmode flags = std::ios::binary;
    bool any = false;
    if (mode.find('r') != std::string::npos) { flags |= std::ios::in; any = true; }
    if (mode.find('w') != std::string::npos) { flags |= std::ios::out | std::ios::trunc; any = true; }
    if (mode.find('a') != std::string::npos) { flags |= std::ios::out | std::ios::app; any = true; }
    if (mode.find('b') == std::string::npos) flags &= ~std::ios::binary;
    if (!any) flags |= std::ios::in;
    // A directory, a FIFO or a device would fail late, block the open until the other end
    // comes, or never end: only a regular file opens, and a path that does not exist yet only
    // for writing, which creates it.
    std::error_code ignored;
    const bool missing =
        std::filesystem::status(path, ignored).type() == std::filesystem::file_type::not_found;
    // A path that exists, or any open for reading, must pass isRegularFile. For example, "w" on a
    // missing path skips the check and creates the file, while "r" on a missing path goes through
    // the check.
    if (((flags & std::ios::in) || !missing) && !isRegularFile(path)) {
      return MultiValue{Value(), Value("failed to open file: " + path)};
    }
    auto file = std::make_shared<std::fstream>();
    file->open(path, flags);
    if (!file->is_open()) return MultiValue{Value(), Value("failed to open file: " + path)};
    auto object = std::make_shared<NativeObject>();
    object->kind = NativeObject::Kind::File;
    object->file = std::move(file);
    object->name = path;
    return MultiValue(Value(std::move(object)));
  });
  // Every argument goes to stdout, since there is no file value at the first position. It returns
  // true rather than a file.
  vm.bindTableFunction(table, "write", [](LuaVM&, ValueSpan args, std::uint32_t) {
    requireArgumentCount("io.write", args.size(), 1, kUnboundedArguments);
    for (const Value& v : args) {
      std::string text = v.toString();
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    return MultiValue(Value(true));
  });
  // The standard streams are stored as stream objects, and their write method is found through
  // nativeObjectField.
  tableSetByKey(table, TableKey::makeString("stderr"), Value(makeStream(stderr, "stderr")));
  tableSetByKey(table, TableKey::makeString("stdout"), Value(makeStream(stdout, "stdout")));
}

}  // namespace sorrel::lua
