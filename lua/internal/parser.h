/*
 * Parser builds a chunk's statement Block from a token vector it holds by value, reading it
 * through a cursor index that advance moves forward. Statements and expressions each have their
 * own parsing method. errorAt never returns, so a caller that reports an error needs no path after
 * the report.
 */
#pragma once
// Tokens to the statement vector of a chunk, by recursive descent.

#include <initializer_list>
#include <string>
#include <vector>

#include "lua/internal/syntax_tree.h"

namespace sorrel::lua {

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string chunkName);
  Block parseChunk();

 private:
  // peek and previous index tokens without a bounds check: peek needs current inside the vector,
  // and previous needs at least one token already consumed.
  const Token& peek() const { return tokens[current]; }
  const Token& previous() const { return tokens[current - 1]; }
  const Token& advance();
  bool check(TokenKind kind) const { return peek().kind == kind; }
  bool checkNext(TokenKind kind) const;
  bool checkAny(std::initializer_list<TokenKind> kinds) const;
  bool match(TokenKind kind);
  const Token& consume(TokenKind kind, const char* message);
  [[noreturn]] void errorAt(const Token& token, const std::string& message) const;
  void skipSemicolons();
  bool isReturnBoundary() const;
  // A comma counts too, since in a, b = 1, 2 it follows the first target before the = appears.
  bool isAssignmentToken() const { return check(TokenKind::Assign) || check(TokenKind::Comma); }

  Block parseBlock(std::initializer_list<TokenKind> terminators);
  StmtPtr parseStatement();
  StmtPtr parseIf(const Token& keyword);
  StmtPtr parseWhile(const Token& keyword);
  StmtPtr parseFor(const Token& keyword);
  StmtPtr parseReturn(const Token& keyword);
  StmtPtr parseFunctionDeclaration(const Token& keyword, bool isLocal);
  StmtPtr parseLocalAssignment(const Token& keyword);
  StmtPtr parseAssignmentOrExpression();
  AssignTarget parseFunctionTarget(bool& isMethod);
  std::shared_ptr<FunctionExpr> parseFunctionBody(std::uint32_t line);
  AssignTarget asAssignTarget(const ExprPtr& expression);

  ExprPtr parseExpression();
  ExprPtr parseOr();
  ExprPtr parseAnd();
  ExprPtr parseComparison();
  ExprPtr parseConcat();
  ExprPtr parseTerm();
  ExprPtr parseFactor();
  ExprPtr parseUnary();
  ExprPtr parsePrefixExpression();
  ExprPtr parsePrimary();
  ExprPtr parseTableConstructor(const Token& brace);
  std::vector<ExprPtr> parseExpressionList();
  std::vector<ExprPtr> parseArguments();

  void enterNesting();

  std::vector<Token> tokens;
  std::string chunkName;
  std::size_t current = 0;
  std::size_t nesting = 0;  // constructs open at the current point
  // Declared a friend so that NestingScope can reach the private nesting count and enterNesting.
  friend struct NestingScope;
};

}  // namespace sorrel::lua
