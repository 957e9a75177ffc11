// The one-pass compiler from tokens to a Program's instructions.
#include "ruby/compiler.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "common/number_text.h"
#include "common/stack_guard.h"

namespace sorrel::ruby {
namespace {

// Nested parentheses, unary operators, blocks and definitions each take a few native frames of
// this recursive-descent compiler; far past anything a person writes, deeper source is refused
// with a located error before the native stack could run out.
constexpr std::size_t kMaxNestingDepth = 400;

// The test rejects any value whose value * 10 + digit would exceed INT64_MAX: for
// "9223372036854775808", value is 922337203685477580 before the last digit, and (INT64_MAX - 8) /
// 10 = 922337203685477579 is smaller, so it throws; with a final 7 the bound is 922337203685477580
// and the result is INT64_MAX.
std::int64_t parseIntegerLiteral(const std::string& text) {
  // Digits only (the lexer guarantees it); accumulate with an overflow check, so the result does
  // not depend on the locale or errno state.
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) throw std::runtime_error("stoll");
    value = value * 10 + digit;
  }
  return value;
}

double parseFloatLiteral(const std::string& text) {
  char* end = nullptr;
  // errno is cleared first so that an ERANGE left over from an earlier call is not mistaken for
  // this literal's.
  errno = 0;
  const double value = strtodC(text.c_str(), &end);
  // Out of range either way (overflow or underflow), as the standard string conversion reports.
  if (errno == ERANGE) throw std::runtime_error("stod");
  return value;
}

}  // namespace

// failAt throws before the counter is incremented, so a refused scope is never counted.
Compiler::NestingScope::NestingScope(Compiler& compiler) : compiler_(compiler) {
  if (compiler_.nesting_ >= kMaxNestingDepth || nativeStackExhausted()) {
    compiler_.failAt(compiler_.peek(), "source is nested too deeply");
  }
  ++compiler_.nesting_;
}

// A trailing EndOfInput is always present, so peek and advance cannot run off the tokens; a
// synthesized one takes the last token's line so end-of-input errors point near the end of the
// source. Top-level statements compile into function 0, "<main>".
Compiler::Compiler(std::vector<Token> tokens, std::string chunkName)
    : tokens_(std::move(tokens)), chunkName_(std::move(chunkName)) {
  if (tokens_.empty() || tokens_.back().kind != TokenKind::EndOfInput) {
    Token end;
    if (!tokens_.empty()) end.line = tokens_.back().line;
    tokens_.push_back(end);
  }
  program_.name = chunkName_;
  CompiledFunction entry;
  entry.name = "<main>";
  program_.functions.push_back(std::move(entry));
}

const Token& Compiler::advance() {
  // advance never moves past the final EndOfInput token, so loops that stop on it always end.
  if (position_ + 1 < tokens_.size()) ++position_;
  return previous();
}

// One-token lookahead past the current token, used to tell an assignment "x = ..." apart from an
// expression that starts with a name.
bool Compiler::checkNext(TokenKind kind) const {
  return position_ + 1 < tokens_.size() && tokens_[position_ + 1].kind == kind;
}

bool Compiler::checkAny(std::initializer_list<TokenKind> kinds) const {
  for (TokenKind kind : kinds) {
    if (check(kind)) return true;
  }
  return false;
}

bool Compiler::match(TokenKind kind) {
  if (!check(kind)) return false;
  advance();
  return true;
}

const Token& Compiler::consume(TokenKind kind, const char* message) {
  if (!check(kind)) failAt(peek(), message);
  return advance();
}

// Errors read "chunk:line:column: message", for example "main.rb:3:7: expected expression".
void Compiler::failAt(const Token& token, const std::string& message) const {
  throw std::runtime_error(chunkName_ + ":" + std::to_string(token.line) + ":" +
                           std::to_string(token.column) + ": " + message);
}

void Compiler::emit(std::size_t function, OpCode op, std::int32_t a, std::int32_t b,
                    std::uint32_t line) {
  program_.functions[function].code.push_back(
      Instruction{static_cast<std::uint8_t>(op), a, b, line});
}

// The jump is emitted with a placeholder target of -1; the returned index is its position, which
// patchJump later fills.
std::size_t Compiler::emitJump(std::size_t function, OpCode op, std::uint32_t line) {
  emit(function, op, -1, 0, line);
  return currentInstructionIndex(function) - 1;
}

// Jump targets are absolute instruction indices: the target becomes the index of the next
// instruction to be emitted in that function.
void Compiler::patchJump(std::size_t function, std::size_t instruction) {
  program_.functions[function].code[instruction].a =
      static_cast<std::int32_t>(currentInstructionIndex(function));
}

std::size_t Compiler::currentInstructionIndex(std::size_t function) const {
  return program_.functions[function].code.size();
}

// Constants are not deduplicated, so each literal and each name use adds its own entry; the
// returned index is the operand the instruction uses.
std::int32_t Compiler::addConstant(RubyValue value) {
  program_.constants.push_back(std::move(value));
  return static_cast<std::int32_t>(program_.constants.size() - 1);
}

Program Compiler::compile() {
  skipSeparators();
  while (!check(TokenKind::EndOfInput)) {
    compileStatement(0);
    skipSeparators();
  }
  // Metadata is finalized only after every function, nested definitions included, has been
  // emitted.
  finalizeProgramMetadata(program_);
  return program_;
}

void Compiler::skipSeparators() {
  while (check(TokenKind::Newline) || check(TokenKind::Semicolon)) advance();
}

void Compiler::skipClauseWord() {
  if (match(TokenKind::Then) || match(TokenKind::Do)) skipSeparators();
}

void Compiler::compileStatement(std::size_t function) {
  NestingScope nesting(*this);
  switch (peek().kind) {
    case TokenKind::If:
      compileIf(function);
      return;
    case TokenKind::While:
      compileWhile(function);
      return;
    case TokenKind::Def:
      compileDef(function);
      return;
    case TokenKind::Return:
      compileReturn(function);
      return;
    default:
      break;
  }
  // Both tokens must match, so "x == 1" and "x(1)" fall through to the expression path.
  if (check(TokenKind::Identifier) && checkNext(TokenKind::Assign)) {
    compileAssignment(function);
    return;
  }
  const std::uint32_t line = peek().line;
  // An expression statement discards its value with Pop.
  compileExpression(function);
  emit(function, OpCode::Pop, 0, 0, line);
}

void Compiler::compileBlock(std::size_t function, std::initializer_list<TokenKind> terminators) {
  skipSeparators();
  // Terminators are left unconsumed for the caller; if input ends first, the caller's consume
  // reports the missing "end" at the EndOfInput token.
  while (!checkAny(terminators) && !check(TokenKind::EndOfInput)) {
    compileStatement(function);
    skipSeparators();
  }
}

void Compiler::compileAssignment(std::size_t function) {
  const Token name = advance();
  advance();  // the "="
  compileExpression(function);
  const std::int32_t constant = addConstant(RubyValue(name.lexeme));
  emit(function, OpCode::StoreName, constant, 0, name.line);
  emit(function, OpCode::Pop, 0, 0, name.line);
}

void Compiler::compileReturn(std::size_t function) {
  const std::uint32_t line = advance().line;
  // A bare return, one followed directly by a statement or clause boundary, returns a nil
  // constant.
  if (checkAny({TokenKind::Newline, TokenKind::Semicolon, TokenKind::EndOfInput, TokenKind::End,
                TokenKind::Else, TokenKind::Elsif})) {
    emit(function, OpCode::PushConstant, addConstant(RubyValue()), 0, line);
  } else {
    compileExpression(function);
  }
  emit(function, OpCode::Return, 0, 0, line);
}

// Layout for "if a; x; elsif b; y; end": a, JumpIfFalse→L1, x, Jump→END, L1: b, JumpIfFalse→L2, y,
// Jump→END, L2 = END. Each clause's skip is patched to the next clause, and all exit jumps are
// patched after "end" to the index past the whole statement.
void Compiler::compileIf(std::size_t function) {
  const std::uint32_t ifLine = advance().line;
  std::vector<std::size_t> exits;
  compileExpression(function);
  skipClauseWord();
  std::size_t skip = emitJump(function, OpCode::JumpIfFalse, ifLine);
  compileBlock(function, {TokenKind::Elsif, TokenKind::Else, TokenKind::End});
  exits.push_back(emitJump(function, OpCode::Jump, ifLine));
  patchJump(function, skip);
  while (check(TokenKind::Elsif)) {
    const std::uint32_t line = advance().line;
    compileExpression(function);
    skipClauseWord();
    skip = emitJump(function, OpCode::JumpIfFalse, line);
    compileBlock(function, {TokenKind::Elsif, TokenKind::Else, TokenKind::End});
    exits.push_back(emitJump(function, OpCode::Jump, line));
    patchJump(function, skip);
  }
  if (match(TokenKind::Else)) {
    skipClauseWord();
    compileBlock(function, {TokenKind::End});
  }
  consume(TokenKind::End, "expected 'end' after if block");
  for (std::size_t exit : exits) patchJump(function, exit);
}

// start is taken before the condition, so the backward jump re-evaluates it; exit is patched only
// after that jump is emitted, so a false condition lands past the loop.
void Compiler::compileWhile(std::size_t function) {
  const std::uint32_t line = advance().line;
  const std::size_t start = currentInstructionIndex(function);
  compileExpression(function);
  skipClauseWord();
  const std::size_t exit = emitJump(function, OpCode::JumpIfFalse, line);
  compileBlock(function, {TokenKind::End});
  emit(function, OpCode::Jump, static_cast<std::int32_t>(start), 0, line);
  consume(TokenKind::End, "expected 'end' after while block");
  patchJump(function, exit);
}

// Parentheses are optional, so "def f" declares no parameters; the body compiles into a new
// function whose index is reserved before the body, so definitions nested inside it get later
// indices. DefineFunction goes into the enclosing function, with a = name constant and b = the new
// index.
void Compiler::compileDef(std::size_t function) {
  const std::uint32_t line = advance().line;
  const Token name = consume(TokenKind::Identifier, "expected function name after 'def'");
  std::vector<std::string> params;
  if (match(TokenKind::LeftParen)) {
    if (!check(TokenKind::RightParen)) {
      do {
        params.push_back(consume(TokenKind::Identifier, "expected parameter name").lexeme);
      } while (match(TokenKind::Comma));
    }
    consume(TokenKind::RightParen, "expected ')' after parameter list");
  }
  const std::size_t index = program_.functions.size();
  CompiledFunction compiled;
  compiled.name = name.lexeme;
  compiled.params = std::move(params);
  program_.functions.push_back(std::move(compiled));
  skipClauseWord();
  compileBlock(index, {TokenKind::End});
  consume(TokenKind::End, "expected 'end' after function body");
  const std::int32_t constant = addConstant(RubyValue(name.lexeme));
  emit(function, OpCode::DefineFunction, constant, static_cast<std::int32_t>(index), line);
}

void Compiler::compileExpression(std::size_t function) {
  NestingScope nesting(*this);
  compileOr(function);
}

// Each level calls the next-tighter one, so precedence runs or, and, equality, comparison, term,
// factor, unary, postfix, primary; the loops make operators left-associative. Both operands are
// compiled in sequence with no jump between them before Or or And.
void Compiler::compileOr(std::size_t function) {
  compileAnd(function);
  while (check(TokenKind::Or) || check(TokenKind::OrOr)) {
    const std::uint32_t line = advance().line;
    compileAnd(function);
    emit(function, OpCode::Or, 0, 0, line);
  }
}

void Compiler::compileAnd(std::size_t function) {
  compileEquality(function);
  while (check(TokenKind::And) || check(TokenKind::AndAnd)) {
    const std::uint32_t line = advance().line;
    compileEquality(function);
    emit(function, OpCode::And, 0, 0, line);
  }
}

void Compiler::compileEquality(std::size_t function) {
  compileComparison(function);
  while (check(TokenKind::EqualEqual) || check(TokenKind::BangEqual)) {
    const Token op = advance();
    compileComparison(function);
    emit(function, op.kind == TokenKind::EqualEqual ? OpCode::Equal : OpCode::NotEqual, 0, 0,
         op.line);
  }
}

void Compiler::compileComparison(std::size_t function) {
  compileTerm(function);
  while (checkAny({TokenKind::Less, TokenKind::LessEqual, TokenKind::Greater,
                   TokenKind::GreaterEqual})) {
    const Token op = advance();
    compileTerm(function);
    // Less is the default, covering the TokenKind::Less case.
    OpCode code = OpCode::Less;
    if (op.kind == TokenKind::LessEqual) code = OpCode::LessEqual;
    if (op.kind == TokenKind::Greater) code = OpCode::Greater;
    if (op.kind == TokenKind::GreaterEqual) code = OpCode::GreaterEqual;
    emit(function, code, 0, 0, op.line);
  }
}

void Compiler::compileTerm(std::size_t function) {
  compileFactor(function);
  while (check(TokenKind::Plus) || check(TokenKind::Minus)) {
    const Token op = advance();
    compileFactor(function);
    // "a - b - c" emits a, b, Subtract, c, Subtract, giving (a - b) - c.
    emit(function, op.kind == TokenKind::Plus ? OpCode::Add : OpCode::Subtract, 0, 0, op.line);
  }
}

void Compiler::compileFactor(std::size_t function) {
  compileUnary(function);
  while (checkAny({TokenKind::Star, TokenKind::Slash, TokenKind::Percent})) {
    const Token op = advance();
    compileUnary(function);
    OpCode code = OpCode::Multiply;
    if (op.kind == TokenKind::Slash) code = OpCode::Divide;
    if (op.kind == TokenKind::Percent) code = OpCode::Modulo;
    emit(function, code, 0, 0, op.line);
  }
}

// Unary operators recurse without going through compileExpression, so they take their own
// NestingScope; otherwise a long run such as "!!!!x" would have no depth limit. Bang and Not both
// compile to Not.
void Compiler::compileUnary(std::size_t function) {
  if (checkAny({TokenKind::Minus, TokenKind::Bang, TokenKind::Not})) {
    NestingScope nesting(*this);
    const Token op = advance();
    compileUnary(function);
    emit(function, op.kind == TokenKind::Minus ? OpCode::Negate : OpCode::Not, 0, 0, op.line);
    return;
  }
  compilePostfix(function);
}

// Calls and indexes chain in any order, as in "f(1)[0](2)"; the callee or indexed value is pushed
// before its arguments or index, and Call carries the argument count in a.
void Compiler::compilePostfix(std::size_t function) {
  compilePrimary(function);
  for (;;) {
    if (match(TokenKind::LeftParen)) {
      std::int32_t count = 0;
      if (!check(TokenKind::RightParen)) {
        do {
          compileExpression(function);
          ++count;
        } while (match(TokenKind::Comma));
      }
      // The closing parenthesis supplies the Call's line, so a call spread over several lines is
      // reported where it ends.
      const Token& close = consume(TokenKind::RightParen, "expected ')' after arguments");
      emit(function, OpCode::Call, count, 0, close.line);
    } else if (check(TokenKind::LeftBracket)) {
      const std::uint32_t line = advance().line;
      compileExpression(function);
      consume(TokenKind::RightBracket, "expected ']' after index expression");
      emit(function, OpCode::Index, 0, 0, line);
    } else {
      return;
    }
  }
}

void Compiler::compilePrimary(std::size_t function) {
  const Token& token = peek();
  const std::uint32_t line = token.line;
  switch (token.kind) {
    case TokenKind::Integer: {
      // The literal is parsed before advance, so a parse error is reported at this token; token
      // refers into tokens_, which stays unchanged after construction.
      const std::int32_t constant = addConstant(RubyValue(parseIntegerLiteral(token.lexeme)));
      advance();
      emit(function, OpCode::PushConstant, constant, 0, line);
      return;
    }
    case TokenKind::Float: {
      const std::int32_t constant = addConstant(RubyValue(parseFloatLiteral(token.lexeme)));
      advance();
      emit(function, OpCode::PushConstant, constant, 0, line);
      return;
    }
    case TokenKind::String:
      emit(function, OpCode::PushConstant, addConstant(RubyValue(token.lexeme)), 0, line);
      advance();
      return;
    case TokenKind::True:
    case TokenKind::False:
      emit(function, OpCode::PushConstant, addConstant(RubyValue(token.kind == TokenKind::True)),
           0, line);
      advance();
      return;
    case TokenKind::Nil:
      emit(function, OpCode::PushConstant, addConstant(RubyValue()), 0, line);
      advance();
      return;
    case TokenKind::Identifier:
      // Names are loaded through a string constant holding the identifier, not a slot index.
      emit(function, OpCode::LoadName, addConstant(RubyValue(token.lexeme)), 0, line);
      advance();
      return;
    case TokenKind::LeftParen:
      advance();
      compileExpression(function);
      consume(TokenKind::RightParen, "expected ')' after expression");
      return;
    case TokenKind::LeftBracket: {
      advance();
      std::int32_t count = 0;
      if (!check(TokenKind::RightBracket)) {
        do {
          compileExpression(function);
          ++count;
        } while (match(TokenKind::Comma));
      }
      consume(TokenKind::RightBracket, "expected ']' after array literal");
      // MakeArray carries the element count in a; "[]" gives 0.
      emit(function, OpCode::MakeArray, count, 0, line);
      return;
    }
    default:
      // failAt throws, so no case falls out of the switch without pushing a value.
      failAt(token, "expected expression");
  }
}

}  // namespace sorrel::ruby
