// Tokens to the syntax tree by recursive descent, with a bound on nesting depth.
#include "lua/internal/parser.h"

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "common/number_text.h"
#include "common/stack_guard.h"

namespace sorrel::lua {

// Every nested construct deepens the tree by one; evaluating and releasing the tree recurse that
// deep, so the parser refuses beyond this (real code stays far below; generated code rarely nests
// deeper than a few dozen). A chain of left-associative operators (a + b + c ...) is walked in a
// loop by everything that follows the tree, so its length is not nesting.
constexpr std::size_t kMaxSyntaxNesting = 400;

// Raises the nesting count on entry, where enterNesting may report the depth error, and lowers it
// on exit. The count therefore also falls back when a parse error unwinds through deeper levels.
struct NestingScope {
  explicit NestingScope(Parser& p) : parser(p) { parser.enterNesting(); }
  ~NestingScope() { --parser.nesting; }
  Parser& parser;
};

// Appends a default Token when the list is empty or does not end in EndOfFile, so reads always
// have a last token to stop on.
Parser::Parser(std::vector<Token> tokens, std::string chunkName)
    : tokens(std::move(tokens)), chunkName(std::move(chunkName)) {
  if (this->tokens.empty() || this->tokens.back().kind != TokenKind::EndOfFile) {
    this->tokens.push_back(Token{});
  }
}

// The count is raised before the check, so with a limit of 400 the 401st open construct is the one
// reported, at the token where it starts. Running low on native stack reports the same error
// before the limit is reached.
void Parser::enterNesting() {
  ++nesting;
  if (nesting > kMaxSyntaxNesting || nativeStackExhausted()) {
    errorAt(peek(), "syntax nesting too deep");
  }
}

// Never moves past EndOfFile, so parsing that keeps asking for tokens at the end stays there and
// its errors point at that spot.
const Token& Parser::advance() {
  if (!check(TokenKind::EndOfFile)) ++current;
  return previous();
}

// One token of lookahead past the current one; false when there is none.
bool Parser::checkNext(TokenKind kind) const {
  return current + 1 < tokens.size() && tokens[current + 1].kind == kind;
}

bool Parser::checkAny(std::initializer_list<TokenKind> kinds) const {
  for (TokenKind k : kinds) {
    if (check(k)) return true;
  }
  return false;
}

bool Parser::match(TokenKind kind) {
  if (!check(kind)) return false;
  advance();
  return true;
}

// On a mismatch, the error gives the current token's position; otherwise the matched token is
// consumed and returned.
const Token& Parser::consume(TokenKind kind, const char* message) {
  if (!check(kind)) errorAt(peek(), message);
  return advance();
}

void Parser::errorAt(const Token& token, const std::string& message) const {
  failParse(chunkName, token.line, token.column, message);
}

void Parser::skipSemicolons() {
  while (match(TokenKind::Semicolon)) {
  }
}

// Tokens after which a return carries no values, so 'return end' and 'return;' both give an empty
// list.
bool Parser::isReturnBoundary() const {
  return checkAny({TokenKind::EndOfFile, TokenKind::Semicolon, TokenKind::End, TokenKind::Else,
                   TokenKind::Elseif});
}

// The top level ends only at EndOfFile. A stray 'end' reaches parseStatement, falls to the
// expression path and is reported as 'expected expression'.
Block Parser::parseChunk() {
  Block statements;
  for (;;) {
    if (check(TokenKind::EndOfFile)) break;
    skipSemicolons();
    if (check(TokenKind::EndOfFile)) break;
    statements.push_back(parseStatement());
    skipSemicolons();
  }
  return statements;
}

// Stops at a terminator or at EndOfFile without consuming it. The caller consumes its own closing
// keyword, so a block cut off at the end of input is reported by the caller's 'expected end'
// message.
Block Parser::parseBlock(std::initializer_list<TokenKind> terminators) {
  Block statements;
  skipSemicolons();
  while (!check(TokenKind::EndOfFile) && !checkAny(terminators)) {
    statements.push_back(parseStatement());
    skipSemicolons();
  }
  return statements;
}

StmtPtr Parser::parseStatement() {
  // Each statement holds one nesting level for as long as it is being parsed, so statements nested
  // through blocks count toward the limit.
  NestingScope scope(*this);
  const Token& first = peek();
  switch (first.kind) {
    case TokenKind::If: return parseIf(advance());
    case TokenKind::While: return parseWhile(advance());
    case TokenKind::For: return parseFor(advance());
    case TokenKind::Return: return parseReturn(advance());
    case TokenKind::Break: return std::make_shared<BreakStmt>(advance().line);
    case TokenKind::Function: return parseFunctionDeclaration(advance(), false);
    // After 'local', a following 'function' keyword selects a local function; anything else is a
    // list of local names.
    case TokenKind::Local: {
      const Token& local = advance();
      if (check(TokenKind::Function)) return parseFunctionDeclaration(advance(), true);
      return parseLocalAssignment(local);
    }
    default: return parseAssignmentOrExpression();
  }
}

// Branches are kept in source order. Every body ends at elseif, else or end, and the else body is
// optional.
StmtPtr Parser::parseIf(const Token& keyword) {
  auto stmt = std::make_shared<IfStmt>(keyword.line);
  IfStmt::Branch first;
  first.condition = parseExpression();
  consume(TokenKind::Then, "expected 'then' after if condition");
  first.body = parseBlock({TokenKind::Elseif, TokenKind::Else, TokenKind::End});
  stmt->branches.push_back(std::move(first));
  while (match(TokenKind::Elseif)) {
    IfStmt::Branch branch;
    branch.condition = parseExpression();
    consume(TokenKind::Then, "expected 'then' after elseif condition");
    branch.body = parseBlock({TokenKind::Elseif, TokenKind::Else, TokenKind::End});
    stmt->branches.push_back(std::move(branch));
  }
  if (match(TokenKind::Else)) stmt->elseBody = parseBlock({TokenKind::End});
  consume(TokenKind::End, "expected 'end' after if statement");
  return stmt;
}

StmtPtr Parser::parseWhile(const Token& keyword) {
  auto stmt = std::make_shared<WhileStmt>(keyword.line);
  stmt->condition = parseExpression();
  consume(TokenKind::Do, "expected 'do' after while condition");
  stmt->body = parseBlock({TokenKind::End});
  consume(TokenKind::End, "expected 'end' after while loop");
  return stmt;
}

StmtPtr Parser::parseFor(const Token& keyword) {
  std::uint32_t line = keyword.line;
  std::string firstName = consume(TokenKind::Identifier, "expected loop variable name").lexeme;
  // An '=' after the first name makes a numeric loop, whose step stays unset when no second comma
  // follows. Anything else is the generic form, with one or more names before 'in'.
  if (match(TokenKind::Assign)) {
    auto stmt = std::make_shared<NumericForStmt>(line);
    stmt->variable = std::move(firstName);
    stmt->start = parseExpression();
    consume(TokenKind::Comma, "expected ',' after numeric for start value");
    stmt->limit = parseExpression();
    if (match(TokenKind::Comma)) stmt->step = parseExpression();
    consume(TokenKind::Do, "expected 'do' after numeric for range");
    stmt->body = parseBlock({TokenKind::End});
    consume(TokenKind::End, "expected 'end' after numeric for loop");
    return stmt;
  }
  auto stmt = std::make_shared<GenericForStmt>(line);
  stmt->names.push_back(std::move(firstName));
  while (match(TokenKind::Comma)) {
    stmt->names.push_back(consume(TokenKind::Identifier, "expected loop variable name").lexeme);
  }
  consume(TokenKind::In, "expected 'in' in generic for loop");
  stmt->iterators = parseExpressionList();
  consume(TokenKind::Do, "expected 'do' after generic for iterator");
  stmt->body = parseBlock({TokenKind::End});
  consume(TokenKind::End, "expected 'end' after generic for loop");
  return stmt;
}

StmtPtr Parser::parseReturn(const Token& keyword) {
  auto stmt = std::make_shared<ReturnStmt>(keyword.line);
  if (!isReturnBoundary()) stmt->values = parseExpressionList();
  return stmt;
}

// Target kind 0 is a plain name, 1 is a field with a string key and 2 is an indexed slot. For a
// method target, 'self' is put in front of the parameters once the body has been parsed.
StmtPtr Parser::parseFunctionDeclaration(const Token& keyword, bool isLocal) {
  std::uint32_t line = keyword.line;
  auto stmt = std::make_shared<FunctionDeclarationStmt>(isLocal, line);
  bool isMethod = false;
  if (isLocal) {
    stmt->target.kind = 0;
    stmt->target.name = consume(TokenKind::Identifier, "expected local function name").lexeme;
    stmt->target.line = line;
  } else {
    stmt->target = parseFunctionTarget(isMethod);
  }
  stmt->function = parseFunctionBody(line);
  if (isMethod) stmt->function->parameters.insert(stmt->function->parameters.begin(), "self");
  return stmt;
}

// There are three shapes. 'f' returns kind 0 at once. 'a.b.c' builds the object a.b as a FieldExpr
// on a VariableExpr and targets field c. 'a.b:m' builds a.b, leaves the dot loop on the colon and
// targets m as a method, with isMethod set.
AssignTarget Parser::parseFunctionTarget(bool& isMethod) {
  const Token& nameToken = consume(TokenKind::Identifier, "expected function name");
  AssignTarget target;
  ExprPtr object = std::make_shared<VariableExpr>(nameToken.lexeme, nameToken.line);
  if (!check(TokenKind::Dot) && !check(TokenKind::Colon)) {
    target.kind = 0;
    target.name = nameToken.lexeme;
    target.line = nameToken.line;
    return target;
  }
  while (match(TokenKind::Dot)) {
    const Token& field = consume(TokenKind::Identifier, "expected field name after '.'");
    // A further dot or colon means this name is part of the object, not the final field.
    if (check(TokenKind::Dot) || check(TokenKind::Colon)) {
      object = std::make_shared<FieldExpr>(object, field.lexeme, field.line);
      continue;
    }
    target.kind = 1;
    target.object = object;
    target.name = field.lexeme;
    target.fieldKey = TableKey::makeString(target.name);
    target.line = field.line;
    return target;
  }
  if (match(TokenKind::Colon)) {
    isMethod = true;
    const Token& method = consume(TokenKind::Identifier, "expected method name after ':'");
    target.kind = 1;
    target.object = object;
    target.name = method.lexeme;
    target.fieldKey = TableKey::makeString(target.name);
    target.line = method.line;
  }
  return target;
}

std::shared_ptr<FunctionExpr> Parser::parseFunctionBody(std::uint32_t line) {
  NestingScope scope(*this);
  auto function = std::make_shared<FunctionExpr>(line);
  consume(TokenKind::LeftParen, "expected '(' after function name");
  if (!check(TokenKind::RightParen)) {
    do {
      function->parameters.push_back(
          consume(TokenKind::Identifier, "expected parameter name").lexeme);
    } while (match(TokenKind::Comma));
  }
  consume(TokenKind::RightParen, "expected ')' after parameter list");
  function->body = parseBlock({TokenKind::End});
  consume(TokenKind::End, "expected 'end' after function body");
  return function;
}

// Every name takes the line of the 'local' keyword. Without '=', the values list stays empty.
StmtPtr Parser::parseLocalAssignment(const Token& keyword) {
  auto stmt = std::make_shared<AssignmentStmt>(true, keyword.line);
  do {
    AssignTarget target;
    target.kind = 0;
    target.name = consume(TokenKind::Identifier, "expected local variable name").lexeme;
    target.line = keyword.line;
    stmt->targets.push_back(std::move(target));
  } while (match(TokenKind::Comma));
  if (match(TokenKind::Assign)) stmt->values = parseExpressionList();
  return stmt;
}

StmtPtr Parser::parseAssignmentOrExpression() {
  ExprPtr e = parsePrefixExpression();
  // A prefix expression that is not followed by an assignment token must be a call to stand as a
  // statement, so a bare 'x' is an error.
  if (!isAssignmentToken()) {
    if (e->kind != Expr::Kind::Call) errorAt(peek(), "expected function call");
    return std::make_shared<ExpressionStmt>(e, e->line);
  }
  auto stmt = std::make_shared<AssignmentStmt>(false, e->line);
  stmt->targets.push_back(asAssignTarget(e));
  while (match(TokenKind::Comma)) stmt->targets.push_back(asAssignTarget(parsePrefixExpression()));
  consume(TokenKind::Assign, "expected '=' in assignment");
  stmt->values = parseExpressionList();
  return stmt;
}

// A name, a field or an index becomes target kind 0, 1 or 2. Anything else, such as a call, is
// reported at the token after the expression.
AssignTarget Parser::asAssignTarget(const ExprPtr& expression) {
  AssignTarget target;
  if (auto v = asExpr<VariableExpr>(expression)) {
    target.kind = 0;
    target.name = v->name;
    target.line = v->line;
  } else if (auto f = asExpr<FieldExpr>(expression)) {
    target.kind = 1;
    target.object = f->object;
    target.name = f->name;
    target.fieldKey = f->key;
    target.line = f->line;
  } else if (auto i = asExpr<IndexExpr>(expression)) {
    target.kind = 2;
    target.object = i->object;
    target.key = i->index;
    target.line = i->line;
  } else {
    errorAt(peek(), "invalid assignment target");
  }
  return target;
}

// Each expression holds one nesting level. Precedence rises from or, and, comparison,
// concatenation, plus and minus, and star, slash and percent, up to unary and prefix expressions.
// The left-associative levels build their chains in loops, so a + b + c becomes (a + b) + c with
// no added nesting.
ExprPtr Parser::parseExpression() {
  NestingScope scope(*this);
  return parseOr();
}

ExprPtr Parser::parseOr() {
  ExprPtr left = parseAnd();
  while (match(TokenKind::Or)) {
    ExprPtr right = parseAnd();
    left = std::make_shared<BinaryExpr>(left, TokenKind::Or, right, previous().line);
  }
  return left;
}

ExprPtr Parser::parseAnd() {
  ExprPtr left = parseComparison();
  while (match(TokenKind::And)) {
    ExprPtr right = parseComparison();
    left = std::make_shared<BinaryExpr>(left, TokenKind::And, right, previous().line);
  }
  return left;
}

// Comparisons also chain left to right: a < b < c becomes (a < b) < c.
ExprPtr Parser::parseComparison() {
  ExprPtr left = parseConcat();
  while (checkAny({TokenKind::Equal, TokenKind::NotEqual, TokenKind::Less, TokenKind::LessEqual,
                   TokenKind::Greater, TokenKind::GreaterEqual})) {
    const Token& op = advance();
    ExprPtr right = parseConcat();
    left = std::make_shared<BinaryExpr>(left, op.kind, right, op.line);
  }
  return left;
}

// Concatenation is right-associative through recursion: a .. b .. c becomes a .. (b .. c). Each
// '..' opens a scope, so unlike a chain of '+', a long chain of '..' counts against the nesting
// limit.
ExprPtr Parser::parseConcat() {
  ExprPtr left = parseTerm();
  if (check(TokenKind::DotDot)) {
    const Token& op = advance();
    NestingScope scope(*this);
    ExprPtr right = parseConcat();
    return std::make_shared<BinaryExpr>(left, TokenKind::DotDot, right, op.line);
  }
  return left;
}

ExprPtr Parser::parseTerm() {
  ExprPtr left = parseFactor();
  while (checkAny({TokenKind::Plus, TokenKind::Minus})) {
    const Token& op = advance();
    ExprPtr right = parseFactor();
    left = std::make_shared<BinaryExpr>(left, op.kind, right, op.line);
  }
  return left;
}

ExprPtr Parser::parseFactor() {
  ExprPtr left = parseUnary();
  while (checkAny({TokenKind::Star, TokenKind::Slash, TokenKind::Percent})) {
    const Token& op = advance();
    ExprPtr right = parseUnary();
    left = std::make_shared<BinaryExpr>(left, op.kind, right, op.line);
  }
  return left;
}

// Stacked prefixes such as 'not not x' recurse, one nesting level each. A unary operator takes a
// whole prefix expression, so -a.b is -(a.b), yet it binds tighter than the binary operators, so
// -x * y is (-x) * y.
ExprPtr Parser::parseUnary() {
  if (checkAny({TokenKind::Minus, TokenKind::Not, TokenKind::Hash})) {
    const Token& op = advance();
    NestingScope scope(*this);
    ExprPtr operand = parseUnary();
    return std::make_shared<UnaryExpr>(op.kind, operand, op.line);
  }
  return parsePrefixExpression();
}

// Each suffix wraps the expression so far and adds a nesting level without a scope, which bounds a
// long suffix chain while it is parsed. The saved count is put back at the end, so a.b.c parsed at
// depth d peaks at d + 2 and returns to d. A call needs parentheses.
ExprPtr Parser::parsePrefixExpression() {
  std::size_t saved = nesting;
  ExprPtr e = parsePrimary();
  for (;;) {
    if (match(TokenKind::Dot)) {
      enterNesting();
      const Token& name = consume(TokenKind::Identifier, "expected field name after '.'");
      e = std::make_shared<FieldExpr>(e, name.lexeme, name.line);
    } else if (check(TokenKind::LeftBracket)) {
      const Token& bracket = advance();
      enterNesting();
      ExprPtr index = parseExpression();
      consume(TokenKind::RightBracket, "expected ']' after index expression");
      e = std::make_shared<IndexExpr>(e, index, bracket.line);
    } else if (match(TokenKind::Colon)) {
      enterNesting();
      const Token& name = consume(TokenKind::Identifier, "expected method name after ':'");
      auto call = std::make_shared<CallExpr>(name.line);
      call->receiver = e;
      call->methodName = name.lexeme;
      call->arguments = parseArguments();
      e = call;
    } else if (check(TokenKind::LeftParen)) {
      enterNesting();
      auto call = std::make_shared<CallExpr>(peek().line);
      call->callee = e;
      call->arguments = parseArguments();
      e = call;
    } else {
      break;
    }
  }
  nesting = saved;
  return e;
}

ExprPtr Parser::parsePrimary() {
  const Token& token = peek();
  std::uint32_t line = token.line;
  switch (token.kind) {
    case TokenKind::Integer:
      advance();
      return std::make_shared<LiteralExpr>(Value(parseIntegerLiteral(token.lexeme)), line);
    case TokenKind::Float: {
      advance();
      // errno is cleared first so that a value left from an earlier call cannot be taken for this
      // literal's. An out-of-range literal throws std::out_of_range rather than a parse error with
      // a position.
      errno = 0;
      double d = strtodC(token.lexeme.c_str(), nullptr);
      if (errno == ERANGE) throw std::out_of_range("stod");
      return std::make_shared<LiteralExpr>(Value(d), line);
    }
    case TokenKind::String:
      advance();
      return std::make_shared<LiteralExpr>(Value(token.lexeme), line);
    case TokenKind::True: advance(); return std::make_shared<LiteralExpr>(Value(true), line);
    case TokenKind::False: advance(); return std::make_shared<LiteralExpr>(Value(false), line);
    case TokenKind::Nil: advance(); return std::make_shared<LiteralExpr>(Value(), line);
    case TokenKind::Identifier:
      advance();
      return std::make_shared<VariableExpr>(token.lexeme, line);
    // Parentheses return the inner expression itself, with no node of their own.
    case TokenKind::LeftParen: {
      advance();
      ExprPtr inner = parseExpression();
      consume(TokenKind::RightParen, "expected ')' after expression");
      return inner;
    }
    case TokenKind::LeftBrace: return parseTableConstructor(advance());
    case TokenKind::Function: advance(); return parseFunctionBody(line);
    default: errorAt(token, "expected expression");
  }
}

// A field is keyed as '[k] = v', named as 'name = v', or positional. A named field is told apart
// from a positional expression that starts with a name by looking one token further for '='.
ExprPtr Parser::parseTableConstructor(const Token& brace) {
  NestingScope scope(*this);
  auto table = std::make_shared<TableExpr>(brace.line);
  if (!check(TokenKind::RightBrace)) {
    for (;;) {
      TableExpr::Field field;
      field.line = peek().line;
      if (match(TokenKind::LeftBracket)) {
        field.kind = TableExpr::FieldKind::Keyed;
        field.key = parseExpression();
        consume(TokenKind::RightBracket, "expected ']' after table key");
        consume(TokenKind::Assign, "expected '=' after table key");
        field.value = parseExpression();
      } else if (check(TokenKind::Identifier) && checkNext(TokenKind::Assign)) {
        field.kind = TableExpr::FieldKind::Named;
        field.name = advance().lexeme;
        consume(TokenKind::Assign, "expected '=' after table field name");
        field.value = parseExpression();
      } else {
        field.kind = TableExpr::FieldKind::Positional;
        field.value = parseExpression();
      }
      table->fields.push_back(std::move(field));
      // One comma or semicolon may trail the last field, so {1, 2,} parses; with no separator the
      // loop ends and '}' is required.
      if ((match(TokenKind::Comma) || match(TokenKind::Semicolon)) && !check(TokenKind::RightBrace)) {
        continue;
      }
      break;
    }
  }
  consume(TokenKind::RightBrace, "expected '}' after table constructor");
  return table;
}

// Always parses at least one expression. Callers that allow none check first, as parseArguments
// does with ')' and parseReturn does with isReturnBoundary.
std::vector<ExprPtr> Parser::parseExpressionList() {
  std::vector<ExprPtr> list;
  list.push_back(parseExpression());
  while (match(TokenKind::Comma)) list.push_back(parseExpression());
  return list;
}

// Empty parentheses give an empty argument list.
std::vector<ExprPtr> Parser::parseArguments() {
  consume(TokenKind::LeftParen, "expected '(' before arguments");
  std::vector<ExprPtr> args;
  if (!check(TokenKind::RightParen)) args = parseExpressionList();
  consume(TokenKind::RightParen, "expected ')' after arguments");
  return args;
}

}  // namespace sorrel::lua
