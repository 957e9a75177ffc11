// The script bytecode file "SSBC": a compiled program written to bytes and files and read back.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_reading.h"
#include "common/file_writing.h"
#include "script/executors/bytecode_program.h"
#include "script/front_end/tokens.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

constexpr char kBytecodeMagic[4] = {'S', 'S', 'B', 'C'};
// Version 4 has no paths or line numbers, 5 adds the program and function paths, 6 line numbers.
constexpr std::uint16_t kOldestBytecodeVersion = 4;
constexpr std::uint16_t kPathsBytecodeVersion = 5;
constexpr std::uint16_t kLineNumbersBytecodeVersion = 6;

// The fewest bytes each record can take, so that a count the rest of the file cannot hold is
// refused before anything is reserved for it.
constexpr std::size_t kStringMinBytes = 4;           // its length
constexpr std::size_t kLineMinBytes = 4 + 4;         // text length, token count (+ line number)
constexpr std::size_t kInstructionBytes = 1 + 4 + 4;  // opcode, operand, reserved
constexpr std::size_t kChunkBytes = 4 + 4 + 1;        // first, count, needsScope
constexpr std::size_t kIfGroupMinBytes = 4;           // its branch count
constexpr std::size_t kIfBranchBytes = 4 + 4 + 1;     // line, chunk, isElse
constexpr std::size_t kLoopBytes = 4 + 4;             // line, chunk
constexpr std::size_t kFunctionMinBytes = 4 * 4 + 4;  // line, chunk, firstLine, endLine, scriptDir

class ByteWriter {
 public:
  std::vector<std::uint8_t> bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(v >> shift));
  }
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }
  void string(const std::string& s) {
    count(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

// Every read checks the bytes left itself, so no field can run past the end.
class ByteReader {
 public:
  ByteReader(const std::vector<std::uint8_t>& bytes, const std::string& name)
      : bytes_(bytes), name_(name) {}

  std::uint8_t u8() {
    need(1);
    return bytes_[pos_++];
  }
  std::uint16_t u16() {
    need(2);
    const auto v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::string string() {
    const std::uint32_t length = u32();
    need(length);
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + length));
    pos_ += length;
    return s;
  }
  // A record count, refused when even the smallest records of that many would not fit.
  std::uint32_t count(std::size_t minRecordBytes) {
    const std::uint32_t n = u32();
    if (n > (bytes_.size() - pos_) / minRecordBytes) truncated();
    return n;
  }
  [[noreturn]] void truncated() const {
    throw std::runtime_error("Invalid bytecode file (truncated): " + name_);
  }

 private:
  void need(std::size_t n) const {
    if (n > bytes_.size() - pos_) truncated();
  }

  const std::vector<std::uint8_t>& bytes_;
  const std::string& name_;
  std::size_t pos_ = 0;
};

template <typename Loop>
void readLoops(ByteReader& in, std::vector<Loop>& loops) {
  loops.resize(in.count(kLoopBytes));
  for (Loop& loop : loops) {
    loop.line = in.u32();
    loop.chunk = in.u32();
  }
}

// The chunks a statement of chunk `c` runs as its bodies. References past the chunk table are
// left to the executor, which refuses them when it meets them.
std::vector<std::uint32_t> bodyChunks(const BytecodeProgram& program, std::size_t c) {
  std::vector<std::uint32_t> bodies;
  const BytecodeChunk& chunk = program.chunks[c];
  const std::size_t first = chunk.first;
  const std::size_t end = std::min<std::size_t>(program.instructions.size(),
                                                first + std::size_t{chunk.count});
  for (std::size_t i = first; i < end; ++i) {
    const Instruction& ins = program.instructions[i];
    auto bodyOf = [&bodies, &ins](const auto& table) {
      if (ins.operand < table.size()) bodies.push_back(table[ins.operand].chunk);
    };
    switch (ins.opcode) {
      case OpIf:
        if (ins.operand < program.ifGroups.size()) {
          for (const BytecodeIfBranch& b : program.ifGroups[ins.operand].branches) {
            bodies.push_back(b.chunk);
          }
        }
        break;
      case OpWhile:
        bodyOf(program.whileLoops);
        break;
      case OpRepeat:
        bodyOf(program.repeatLoops);
        break;
      case OpNumericFor:
        bodyOf(program.numericForLoops);
        break;
      case OpGenericFor:
        bodyOf(program.genericForLoops);
        break;
      case OpFunction:
        bodyOf(program.functions);
        break;
      default:
        break;
    }
  }
  std::erase_if(bodies, [&program](std::uint32_t b) { return b >= program.chunks.size(); });
  return bodies;
}

// Chunks may come in any order, but a chunk that is its own body, directly or through other
// bodies, would nest for ever when it runs: such a file is refused. Iterative depth-first search,
// so a long chain of bodies in a hostile file cannot exhaust the native stack.
void checkNoChunkIsItsOwnBody(const BytecodeProgram& program) {
  enum class Mark : std::uint8_t { Unvisited, OnPath, Done };
  std::vector<Mark> mark(program.chunks.size(), Mark::Unvisited);
  struct Frame {
    std::uint32_t chunk;
    std::vector<std::uint32_t> bodies;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  for (std::size_t root = 0; root < program.chunks.size(); ++root) {
    if (mark[root] != Mark::Unvisited) continue;
    mark[root] = Mark::OnPath;
    path.push_back({static_cast<std::uint32_t>(root), bodyChunks(program, root)});
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next == top.bodies.size()) {
        mark[top.chunk] = Mark::Done;
        path.pop_back();
        continue;
      }
      const std::uint32_t body = top.bodies[top.next++];
      if (mark[body] == Mark::OnPath) throw std::runtime_error("Invalid bytecode chunk index");
      if (mark[body] == Mark::Unvisited) {
        mark[body] = Mark::OnPath;
        path.push_back({body, bodyChunks(program, body)});
      }
    }
  }
}

}  // namespace

std::vector<std::uint8_t> SorrelScript::serializeBytecode(const BytecodeProgram& program) const {
  ByteWriter out;
  for (char c : kBytecodeMagic) out.u8(static_cast<std::uint8_t>(c));
  out.u16(kLineNumbersBytecodeVersion);
  out.string(program.scriptDir);
  out.string(program.scriptPath);
  out.count(program.lines.size());
  for (const ParsedScriptLine& line : program.lines) {
    out.string(line.text);
    out.u32(static_cast<std::uint32_t>(line.line));
    // A dropped line's tokens are cut again from its text, which loaded without a fault.
    std::vector<std::string> cut;
    if (line.records == LineRecords::Dropped) tokeniseStatement(line.text, cut);
    const std::vector<std::string>& tokens =
        line.records == LineRecords::Dropped ? cut : line.tokens;
    out.count(tokens.size());
    for (const std::string& token : tokens) out.string(token);
  }
  out.count(program.instructions.size());
  for (const Instruction& ins : program.instructions) {
    // A file holds every line whole, so one-shot instructions are stored as the plain ones.
    std::uint8_t opcode = ins.opcode;
    if (opcode == OpOnceLine) opcode = OpLine;
    if (opcode == OpOnceAssign) opcode = OpAssign;
    out.u8(opcode);
    out.u32(ins.operand);
    out.u32(ins.reserved);
  }
  out.count(program.chunks.size());
  for (const BytecodeChunk& chunk : program.chunks) {
    out.u32(chunk.first);
    out.u32(chunk.count);
    out.u8(chunk.needsScope ? 1 : 0);
  }
  out.count(program.ifGroups.size());
  for (const BytecodeIfGroup& group : program.ifGroups) {
    out.count(group.branches.size());
    for (const BytecodeIfBranch& branch : group.branches) {
      out.u32(branch.line);
      out.u32(branch.chunk);
      out.u8(branch.isElse ? 1 : 0);
    }
  }
  auto loops = [&out](const auto& table) {
    out.count(table.size());
    for (const auto& loop : table) {
      out.u32(loop.line);
      out.u32(loop.chunk);
    }
  };
  loops(program.whileLoops);
  loops(program.repeatLoops);
  loops(program.numericForLoops);
  loops(program.genericForLoops);
  out.count(program.functions.size());
  for (const BytecodeFunctionDecl& fn : program.functions) {
    out.u32(fn.line);
    out.u32(fn.chunk);
    out.u32(fn.firstLine);
    out.u32(fn.endLine);
    out.string(fn.scriptDir);
    out.string(fn.scriptPath);
  }
  return std::move(out.bytes);
}

void SorrelScript::saveBytecode(const BytecodeProgram& program, const std::string& path) const {
  const std::vector<std::uint8_t> bytes = serializeBytecode(program);
  const FileWriteResult written = writeWholeFileResult(path, bytes.data(), bytes.size());
  if (written == FileWriteResult::OpenFailed) {
    throw std::runtime_error("Failed to open bytecode file for writing: " + path);
  }
  if (written == FileWriteResult::WriteFailed) {
    throw std::runtime_error("Failed to write bytecode file: " + path);
  }
}

BytecodeProgram SorrelScript::deserializeBytecode(const std::vector<std::uint8_t>& bytes,
                                                  const std::string& name) {
  ByteReader in(bytes, name);
  // All four bytes are read before they are compared: a shorter file is truncated.
  if (bytes.size() < sizeof kBytecodeMagic) in.truncated();
  for (char c : kBytecodeMagic) {
    if (in.u8() != static_cast<std::uint8_t>(c)) {
      throw std::runtime_error("Invalid bytecode file (bad magic): " + name);
    }
  }
  BytecodeProgram program;
  program.version = in.u16();
  if (program.version < kOldestBytecodeVersion || program.version > kLineNumbersBytecodeVersion) {
    throw std::runtime_error("Unsupported bytecode version: " + std::to_string(program.version));
  }
  const bool hasPaths = program.version >= kPathsBytecodeVersion;
  const bool hasLineNumbers = program.version >= kLineNumbersBytecodeVersion;
  program.scriptDir = in.string();
  if (hasPaths) program.scriptPath = in.string();

  program.lines.resize(in.count(kLineMinBytes + (hasLineNumbers ? 4 : 0)));
  for (std::size_t i = 0; i < program.lines.size(); ++i) {
    ParsedScriptLine& line = program.lines[i];
    line.text = in.string();
    line.line = hasLineNumbers ? in.u32() : i;
    line.tokens.resize(in.count(kStringMinBytes));
    for (std::string& token : line.tokens) token = in.string();
    // The analyses are not stored; preparation and the evaluators read them.
    line.tokenInfo.reserve(line.tokens.size());
    for (const std::string& token : line.tokens) line.tokenInfo.push_back(analyseToken(token));
  }
  prepareParsedLines(program.lines);

  program.instructions.resize(in.count(kInstructionBytes));
  for (Instruction& ins : program.instructions) {
    ins.opcode = in.u8();
    ins.operand = in.u32();
    ins.reserved = in.u32();
  }
  program.chunks.resize(in.count(kChunkBytes));
  for (BytecodeChunk& chunk : program.chunks) {
    chunk.first = in.u32();
    chunk.count = in.u32();
    chunk.needsScope = in.u8() != 0;
  }
  program.ifGroups.resize(in.count(kIfGroupMinBytes));
  for (BytecodeIfGroup& group : program.ifGroups) {
    group.branches.resize(in.count(kIfBranchBytes));
    for (BytecodeIfBranch& branch : group.branches) {
      branch.line = in.u32();
      branch.chunk = in.u32();
      branch.isElse = in.u8() != 0;
    }
  }
  readLoops(in, program.whileLoops);
  readLoops(in, program.repeatLoops);
  readLoops(in, program.numericForLoops);
  readLoops(in, program.genericForLoops);
  program.functions.resize(in.count(kFunctionMinBytes + (hasPaths ? kStringMinBytes : 0)));
  for (BytecodeFunctionDecl& fn : program.functions) {
    fn.line = in.u32();
    fn.chunk = in.u32();
    fn.firstLine = in.u32();
    fn.endLine = in.u32();
    fn.scriptDir = in.string();
    if (hasPaths) fn.scriptPath = in.string();
  }
  checkNoChunkIsItsOwnBody(program);
  return program;
}

BytecodeProgram SorrelScript::loadBytecode(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const FileReadStatus status = readWholeFile(path, bytes);
  switch (status.error) {
    case FileReadError::None:
      break;
    // A directory, a FIFO or a device is nothing a bytecode file can be opened as.
    case FileReadError::OpenFailed:
    case FileReadError::Directory:
    case FileReadError::NotRegularFile:
      throw std::runtime_error("Failed to open bytecode file for reading: " + path);
    case FileReadError::TooLarge:
    case FileReadError::ReadFailed:
    case FileReadError::OutOfMemory:
      throw std::runtime_error("Invalid bytecode file (truncated data): " + path);
  }
  return deserializeBytecode(bytes, path);
}

}  // namespace sorrel
