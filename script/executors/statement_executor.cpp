// The tree-walking executor: runs prepared lines statement by statement on the statement core,
// recursing into the bodies of if, while, repeat and for, and the block-matching functions.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"
#include "script/executors/statement_core.h"

namespace sorrel {
namespace {

// How the tree walker finds and runs bodies: each body is a recursive executeParsedBlock over the
// lines after its opener. One instance per executeParsedBlock call.
class TreeWalkBlock : public StatementCore {
 public:
  TreeWalkBlock(SorrelScript& script, const std::vector<ParsedScriptLine>& lines,
                std::size_t& index, BlockSignal& signal)
      : StatementCore(script, kTreeWalkPolicy), lines_(lines), index_(index), signal_(signal) {}

  // Each line is made the error position before anything else, so a blank or closing line is
  // current too. A line with no tokens is stepped past and skipped. An end, else, elseif or until
  // line ends the block without moving `index_`, so the caller sees where the body stopped.
  Peek peek() {
    if (index_ >= lines_.size()) return Peek::End;
    const ParsedScriptLine& line = lines_[index_];
    enter(line);
    if (line.tokens.empty()) {
      ++index_;
      return Peek::Skip;
    }
    if (line.kind == ParsedLineKind::End || line.kind == ParsedLineKind::Else ||
        line.kind == ParsedLineKind::ElseIf || line.kind == ParsedLineKind::Until) {
      return Peek::End;
    }
    return Peek::Run;
  }

  // Compound statements move `index_` past their own closing line. A plain line moves it by one
  // only when the block goes on. A break sets the signal and stops without moving, leaving the
  // enclosing loop to consume it.
  bool runStatement() {
    const ParsedScriptLine& line = lines_[index_];
    switch (line.kind) {
      case ParsedLineKind::If:
        return runIfStatement();
      case ParsedLineKind::While:
        return runWhileStatement(line);
      case ParsedLineKind::Repeat:
        return runRepeatStatement();
      case ParsedLineKind::For:
        return runForStatement(line);
      case ParsedLineKind::Function:
      case ParsedLineKind::DecayFunction:
      case ParsedLineKind::NativeFunction:
      case ParsedLineKind::LocalFunction:
        return declare(line);
      case ParsedLineKind::Return:
        return runReturn(line, signal_);
      case ParsedLineKind::Break:
        signal_ = BlockSignal::Break;
        return true;
      default:
        if (runLine(line)) return true;
        ++index_;
        return false;
    }
  }

 private:
  // Runs the body that starts after line `opener`; leaves `stop` at the line where it stopped.
  BlockSignal runBody(std::size_t opener, std::size_t& stop) {
    // The body starts on the line after its opener. `executeParsedBlock` advances `stop` to the
    // closing line it met, and the body's value becomes the running result.
    stop = opener + 1;
    BlockSignal bodySignal = BlockSignal::None;
    result = s_.executeParsedBlock(lines_, stop, bodySignal);
    return bodySignal;
  }

  // `branch` begins at the if line. The first `next` call gives that line, and each later call
  // moves to the following elseif or else. Once only the end is left, `next` sets `index_` past it
  // and gives no line. Example: with if at 10, else at 13 and end at 15, `next` gives 10, then 13,
  // then sets `index_` to 16.
  bool runIfStatement() {
    std::size_t branch = index_;
    bool started = false;
    auto next = [&]() -> IfBranch {
      if (started) {
        bool isBranch = false;
        const std::size_t following = s_.findMatchingElseOrEnd(lines_, branch + 1, isBranch);
        if (!isBranch) {
          index_ = following + 1;
          return {};
        }
        branch = following;
      }
      started = true;
      return {&lines_[branch], lines_[branch].kind == ParsedLineKind::Else};
    };
    auto body = [&]() {
      bool isBranch = false;
      const std::size_t following = s_.findMatchingElseOrEnd(lines_, branch + 1, isBranch);
      std::size_t stop = 0;
      const BlockSignal bodySignal = runBody(branch, stop);
      // Later branches are skipped unseen: their conditions never run.
      if (bodySignal == BlockSignal::None && !s_.shouldAbortForSoftRaisedError()) {
        // After a branch that ran to its end, `index_` jumps past the whole if. When more branches
        // follow, the end comes from the next branch's line; otherwise `following` already is the
        // end. Example: branch 10 taken, else at 13 recording end 15, gives `index_` 16.
        index_ = isBranch ? s_.findMatchingEnd(lines_, following + 1) + 1 : following + 1;
      }
      return bodySignal;
    };
    return runIf(next, body, signal_);
  }

  bool runWhileStatement(const ParsedScriptLine& line) {
    // The end is found before the loop runs, so that after a normal finish `index_` can move past
    // it.
    const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
    auto body = [&]() {
      std::size_t stop = 0;
      const BlockSignal bodySignal = runBody(index_, stop);
      // A body that finished without a signal must have stopped on a line starting with "end".
      // Stopping on an else or until is reported at the while line as a missing end.
      if (bodySignal == BlockSignal::None && !s_.shouldAbortForSoftRaisedError() &&
          (stop >= lines_.size() || lines_[stop].tokens.empty() ||
           lines_[stop].tokens[0] != "end")) {
        enter(line);
        fail(line, "Missing 'end' for while block", "end", 0);
      }
      return bodySignal;
    };
    if (runWhile(line, body, signal_)) return true;
    index_ = end + 1;
    return false;
  }

  bool runRepeatStatement() {
    // The until line found here is the one the body must stop on and the one whose condition
    // `runRepeat` tests.
    const std::size_t until = s_.findMatchingUntil(lines_, index_ + 1);
    auto body = [&]() {
      std::size_t stop = 0;
      const BlockSignal bodySignal = runBody(index_, stop);
      if (bodySignal == BlockSignal::None && !s_.shouldAbortForSoftRaisedError() &&
          stop != until) {
        enter(lines_[index_]);
        fail(lines_[index_], "repeat block did not terminate at matching until", "until", 0);
      }
      return bodySignal;
    };
    if (runRepeat(lines_[until], body, signal_)) return true;
    index_ = until + 1;
    return false;
  }

  bool runForStatement(const ParsedScriptLine& line) {
    const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
    const std::vector<std::string>& tokens = line.tokens;
    auto body = [&]() {
      std::size_t stop = 0;
      return runBody(index_, stop);
    };
    // "name = ..." with more than three tokens is read as a counting loop; every other for line
    // goes to the iteration loop.
    const bool numeric = tokens.size() > 3 && s_.isIdentifier(tokens[1]) && tokens[2] == "=";
    if (numeric ? runNumericFor(line, body, signal_) : runGenericFor(line, body, signal_)) {
      return true;
    }
    index_ = end + 1;
    return false;
  }

  bool declare(const ParsedScriptLine& line) {
    // The body is the lines strictly between the header and its matching end. They are copied into
    // the callable, and `index_` moves past the end, so the body is not run now.
    auto adoptBody = [&]() {
      ScriptCallable& callable = declared();
      const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
      stampOrigin(callable);
      takeBody(callable, lines_.begin() + static_cast<std::ptrdiff_t>(index_ + 1),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
      index_ = end + 1;
    };
    return declareFunction(line, adoptBody);
  }

  const std::vector<ParsedScriptLine>& lines_;
  std::size_t& index_;
  BlockSignal& signal_;
};

}  // namespace

Variable SorrelScript::executeParsedBlock(const std::vector<ParsedScriptLine>& lines,
                                          std::size_t& index, BlockSignal& signal) {
  // Each nested body recurses through here, so the stack check bounds the depth of nesting. The
  // guard removes the block's locals on every way out.
  checkScriptStack();
  LocalScopeGuard scope(blockScopes, blockScopeBase);
  // The signal is cleared first, so a value left from an earlier block never reaches this one.
  signal = BlockSignal::None;
  TreeWalkBlock block(*this, lines, index, signal);
  auto peek = [&] { return block.peek(); };
  auto run = [&] { return block.runStatement(); };
  return block.runStatements(peek, run);
}

std::size_t SorrelScript::findMatchingElseOrEnd(const std::vector<ParsedScriptLine>& lines,
                                                std::size_t start, bool& isBranch) {
  // `start` is the line after the opener. Its recorded next branch wins over its end, and
  // `isBranch` tells the caller which one it got.
  if (start == 0 || start > lines.size()) {
    throw std::runtime_error("Missing 'end' for if block");
  }
  const ParsedScriptLine& opener = lines[start - 1];
  if (opener.nextBranchIndex != ParsedScriptLine::npos) {
    isBranch = true;
    return opener.nextBranchIndex;
  }
  if (opener.endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'end' for if block");
  }
  isBranch = false;
  return opener.endIndex;
}

std::size_t SorrelScript::findMatchingEnd(const std::vector<ParsedScriptLine>& lines,
                                          std::size_t start) {
  // Reads the end recorded on the opener line; there is no search, so a line without one fails at
  // once.
  if (start == 0 || start > lines.size() || lines[start - 1].endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'end' for block");
  }
  return lines[start - 1].endIndex;
}

std::size_t SorrelScript::findMatchingUntil(const std::vector<ParsedScriptLine>& lines,
                                            std::size_t start) {
  // Same lookup as `findMatchingEnd`: a repeat line records its until as its end index.
  if (start == 0 || start > lines.size() || lines[start - 1].endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'until' for repeat block");
  }
  return lines[start - 1].endIndex;
}

}  // namespace sorrel
