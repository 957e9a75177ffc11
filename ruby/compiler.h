/*
 * A Compiler is built from the token vector and a chunk name, and compile() yields the Program,
 * with position_ moving forward through tokens_ as the token helpers take them. Each grammar rule
 * that takes a function index emits into that entry of program_ through emit, emitJump and
 * addConstant. The index emitJump returns is later handed to patchJump for the same function.
 * NestingScope ties changes of nesting_ to the lifetime of a scope object.
 */
#pragma once
// Tokens to a Program in one pass of recursive descent: every rule emits its instructions as it
// recognises them, into the function being compiled.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ruby/lexer.h"
#include "ruby/program.h"

namespace sorrel::ruby {

class Compiler {
 public:
  Compiler(std::vector<Token> tokens, std::string chunkName);
  Program compile();

 private:
  // Token access.
  const Token& peek() const { return tokens_[position_]; }
  // At the start (position_ 0) this returns the first token instead of reading before the vector.
  const Token& previous() const { return tokens_[position_ > 0 ? position_ - 1 : 0]; }
  const Token& advance();
  bool check(TokenKind kind) const { return peek().kind == kind; }
  bool checkNext(TokenKind kind) const;
  bool checkAny(std::initializer_list<TokenKind> kinds) const;
  bool match(TokenKind kind);
  const Token& consume(TokenKind kind, const char* message);
  [[noreturn]] void failAt(const Token& token, const std::string& message) const;

  // Emission.
  void emit(std::size_t function, OpCode op, std::int32_t a, std::int32_t b, std::uint32_t line);
  std::size_t emitJump(std::size_t function, OpCode op, std::uint32_t line);
  // Takes the instruction index that emitJump returned for the same function.
  void patchJump(std::size_t function, std::size_t instruction);
  std::size_t currentInstructionIndex(std::size_t function) const;
  std::int32_t addConstant(RubyValue value);

  // Grammar.
  void skipSeparators();
  void skipClauseWord();
  void compileStatement(std::size_t function);
  void compileBlock(std::size_t function, std::initializer_list<TokenKind> terminators);
  void compileAssignment(std::size_t function);
  void compileReturn(std::size_t function);
  void compileIf(std::size_t function);
  void compileWhile(std::size_t function);
  void compileDef(std::size_t function);
  void compileExpression(std::size_t function);
  void compileOr(std::size_t function);
  void compileAnd(std::size_t function);
  void compileEquality(std::size_t function);
  void compileComparison(std::size_t function);
  void compileTerm(std::size_t function);
  void compileFactor(std::size_t function);
  void compileUnary(std::size_t function);
  void compilePostfix(std::size_t function);
  void compilePrimary(std::size_t function);

  // Counts nested statements and expressions; see kMaxNestingDepth.
  class NestingScope {
   public:
    explicit NestingScope(Compiler& compiler);
    // The count drops when the scope object is destroyed, so it also falls back when a rule leaves
    // early by an exception.
    ~NestingScope() { --compiler_.nesting_; }
    // Copying is deleted so that one scope lowers the count exactly once.
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

   private:
    Compiler& compiler_;
  };

  std::vector<Token> tokens_;
  std::string chunkName_;
  // Index into tokens_ of the token that peek returns.
  std::size_t position_ = 0;
  Program program_;
  // Lowered by each NestingScope destructor.
  std::size_t nesting_ = 0;
};

}  // namespace sorrel::ruby
