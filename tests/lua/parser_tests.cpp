/*
 * Tests the parser on token lists from the lexer, both given the chunk name "t": parse returns the
 * statement Block of a chunk, and errorOf returns the text of any std::exception thrown on the
 * way, lexer and number conversion errors included. The cases pin each syntax error's message and
 * location, the nesting limit, which statement forms are accepted, and the shapes of the nodes
 * built for calls, returns, loops, function declarations, tables, operators and literals, read
 * back through asStmt and asExpr.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lua/internal/parser.h"

using namespace sorrel::lua;

namespace {

Block parse(const std::string& source) {
  return Parser(Lexer(source, "t").scanTokens(), "t").parseChunk();
}

// Catches std::exception rather than runtime_error because out-of-range number literals surface as
// the standard conversion errors, whose text the last two cases expect to be just "stoll" or
// "stod".
std::string errorOf(const std::string& source) {
  try {
    parse(source);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(LuaParser, ReportsEverySyntaxErrorAtItsToken) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Each location is the token where the parser stopped; a missing closer at end of input is
  // reported at the EOF position one past the last character, e.g. "if x then f()" has 13
  // characters, so the missing 'end' is reported at column 14.
  const Case cases[] = {
      {"if x y = 1 end", "t:1:6: expected 'then' after if condition"},
      {"if x then elseif y z() end", "t:1:20: expected 'then' after elseif condition"},
      {"if x then f()", "t:1:14: expected 'end' after if statement"},
      {"while x f() end", "t:1:9: expected 'do' after while condition"},
      {"while x do f()", "t:1:15: expected 'end' after while loop"},
      {"for 1 = 1, 2 do end", "t:1:5: expected loop variable name"},
      {"for k, 2 in x do end", "t:1:8: expected loop variable name"},
      {"for i = 1 do end", "t:1:11: expected ',' after numeric for start value"},
      {"for i = 1, 2 f() end", "t:1:14: expected 'do' after numeric for range"},
      {"for i = 1, 2 do", "t:1:16: expected 'end' after numeric for loop"},
      {"for k v in x do end", "t:1:7: expected 'in' in generic for loop"},
      {"for k in x f() end", "t:1:12: expected 'do' after generic for iterator"},
      {"for k in x do", "t:1:14: expected 'end' after generic for loop"},
      {"local function 1() end", "t:1:16: expected local function name"},
      {"local 1 = 2", "t:1:7: expected local variable name"},
      {"a, b", "t:1:5: expected '=' in assignment"},
      {"x", "t:1:2: expected function call"},
      {"x.y", "t:1:4: expected function call"},
      {"f 'x'", "t:1:3: expected function call"},
      {"function 1() end", "t:1:10: expected function name"},
      {"function a.() end", "t:1:12: expected field name after '.'"},
      {"function a:() end", "t:1:12: expected method name after ':'"},
      {"function f x) end", "t:1:12: expected '(' after function name"},
      {"g = function x", "t:1:14: expected '(' after function name"},
      {"function f(1) end", "t:1:12: expected parameter name"},
      {"function f(a b) end", "t:1:14: expected ')' after parameter list"},
      {"function f() return 1", "t:1:22: expected 'end' after function body"},
      {"x = t[1", "t:1:8: expected ']' after index expression"},
      {"x = a.1", "t:1:7: expected field name after '.'"},
      {"obj:1()", "t:1:5: expected method name after ':'"},
      {"obj:m 'x'", "t:1:7: expected '(' before arguments"},
      {"f(1", "t:1:4: expected ')' after arguments"},
      {"x = (1", "t:1:7: expected ')' after expression"},
      {"x = )", "t:1:5: expected expression"},
      {"x = {,}", "t:1:6: expected expression"},
      {"x = {[1 = 2}", "t:1:9: expected ']' after table key"},
      {"x = {[1] 2}", "t:1:10: expected '=' after table key"},
      {"x = {1 2}", "t:1:8: expected '}' after table constructor"},
      {"f() = 1", "t:1:5: invalid assignment target"},
      {"x = 9223372036854775808", "stoll"},
      {"x = 1" + std::string(400, '0') + ".5", "stod"},
  };
  // A call without parentheses such as f 'x' is rejected, and the two conversion cases carry no
  // location at all.
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.source), c.expected) << c.source;
}

TEST(LuaParser, DeepNestingIsALocatedSyntaxError) {
  // 100000 nested parentheses must come back as a located syntax error mentioning the nesting
  // depth, while the 50-level case at the end parses.
  std::string deep = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_NE(errorOf(deep).find("syntax nesting too deep"), std::string::npos);
  // A chain of operators is not nesting, whatever its length; its parenthesised operands are.
  std::string chain = "x = 1";
  // Each iteration adds two binary operators, 200000 in all, which must parse without tripping the
  // depth limit.
  for (int i = 0; i < 100000; ++i) chain += " + 1 and 1";
  EXPECT_EQ(errorOf(chain), "(no error)");
  std::string nestedOperands = "x = 1";
  // Only 1000 levels, but each is a parenthesised operand, which does count toward the limit, so
  // the limit lies between 50 plain parentheses and what these 1000 reach.
  for (int i = 0; i < 1000; ++i) nestedOperands += " + (1";
  nestedOperands += std::string(1000, ')');
  EXPECT_NE(errorOf(nestedOperands).find("syntax nesting too deep"), std::string::npos);
  std::string blocks;
  // 50000 unclosed if blocks: whichever error comes first, the nesting limit or the missing 'end',
  // its message must begin with a "t:1:" location, which rfind at position 0 tests as a prefix.
  for (int i = 0; i < 50000; ++i) blocks += "if x then ";
  EXPECT_EQ(errorOf(blocks).rfind("t:1:", 0), 0u);
  std::string ok = "x = " + std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(errorOf(ok), "(no error)");
}

TEST(LuaParser, AcceptsStatementForms) {
  // Empty input and bare semicolons give empty blocks; semicolons separate statements and create
  // none.
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse(";;;").empty());
  EXPECT_EQ(parse("a = 1 b = 2").size(), 2u);
  EXPECT_EQ(parse("a = 1; ; b = 2").size(), 2u);
  // Four statements: a call, a method call, and two method or index calls whose receivers are a
  // parenthesised string and a parenthesised table.
  EXPECT_EQ(parse("f() obj:m(); ('s'):sub(1); ({1})[1]()").size(), 4u);
  EXPECT_EQ(parse("f() (g)()").size(), 1u);  // a parenthesis continues the call chain
  // A parenthesised name is accepted as an assignment target and keeps the name a.
  auto assign = asStmt<AssignmentStmt>(parse("(a) = 1")[0]);
  ASSERT_TRUE(assign);
  EXPECT_EQ(assign->targets[0].kind, 0);
  EXPECT_EQ(assign->targets[0].name, "a");
}

TEST(LuaParser, BuildsExpectedNodes) {
  // In a method call the callee stays empty, the expression before ':' becomes the receiver, here
  // the field expression a.b, and methodName holds c.
  auto call = asExpr<CallExpr>(asStmt<ExpressionStmt>(parse("a.b:c(1)")[0])->expression);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->methodName, "c");
  EXPECT_FALSE(call->callee);
  ASSERT_EQ(call->arguments.size(), 1u);
  auto receiver = asExpr<FieldExpr>(call->receiver);
  ASSERT_TRUE(receiver);
  EXPECT_EQ(receiver->name, "b");

  // A return with no values, with a trailing semicolon, inside an if branch, or at chunk level
  // must each parse into a non-empty block.
  for (const char* src : {"function f() return end", "function f() return; end",
                          "if x then return else end", "return"}) {
    Block b = parse(src);
    ASSERT_FALSE(b.empty()) << src;
  }
  auto ret = asStmt<ReturnStmt>(parse("return f(), g()")[0]);
  EXPECT_EQ(ret->values.size(), 2u);

  // Without a third range value the step pointer stays empty.
  auto numeric = asStmt<NumericForStmt>(parse("for i = 1, 2 do end")[0]);
  ASSERT_TRUE(numeric);
  EXPECT_FALSE(numeric->step);
  auto generic = asStmt<GenericForStmt>(parse("for k, v in pairs(t) do end")[0]);
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->names.size(), 2u);
  EXPECT_EQ(generic->iterators.size(), 1u);

  // A method declaration keeps the method name on the target, its object as the nested field chain
  // t.a.b read from the outside in, and puts self before the declared parameters.
  auto method = asStmt<FunctionDeclarationStmt>(parse("function t.a.b:m(x) end")[0]);
  ASSERT_TRUE(method);
  EXPECT_EQ(method->target.kind, 1);
  EXPECT_EQ(method->target.name, "m");
  auto ab = asExpr<FieldExpr>(method->target.object);
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->name, "b");
  auto a = asExpr<FieldExpr>(ab->object);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(asExpr<VariableExpr>(a->object)->name, "t");
  EXPECT_EQ(method->function->parameters, (std::vector<std::string>{"self", "x"}));

  // The leading newline checks that the target records the declaration's line, 2.
  auto local = asStmt<FunctionDeclarationStmt>(parse("\nlocal function f() end")[0]);
  EXPECT_EQ(local->target.kind, 0);
  EXPECT_EQ(local->target.line, 2u);

  // The three field forms, [k] = v, name = v and a bare value, become Keyed, Named and Positional,
  // and the trailing ';' is accepted as a separator.
  auto table = asExpr<TableExpr>(
      asStmt<AssignmentStmt>(parse("x = {[1] = 'a', b = 2, 3;}")[0])->values[0]);
  ASSERT_EQ(table->fields.size(), 3u);
  EXPECT_EQ(table->fields[0].kind, TableExpr::FieldKind::Keyed);
  EXPECT_EQ(table->fields[1].kind, TableExpr::FieldKind::Named);
  EXPECT_EQ(table->fields[2].kind, TableExpr::FieldKind::Positional);
  // x == 1 inside a constructor is a positional comparison, not a named field, because '==' is its
  // own token rather than '=' followed by another.
  auto cmp = asExpr<TableExpr>(asStmt<AssignmentStmt>(parse("x = {x == 1}")[0])->values[0]);
  ASSERT_EQ(cmp->fields.size(), 1u);
  EXPECT_EQ(cmp->fields[0].kind, TableExpr::FieldKind::Positional);
  EXPECT_EQ(cmp->fields[0].value->kind, Expr::Kind::Binary);
}

TEST(LuaParser, OperatorAssociativityAndLiterals) {
  // '..' is right-associative, so 1 .. 2 .. 3 nests to the right, while '-' is left-associative
  // and nests to the left.
  auto concat = asExpr<BinaryExpr>(asStmt<AssignmentStmt>(parse("x = 1 .. 2 .. 3")[0])->values[0]);
  EXPECT_EQ(concat->left->kind, Expr::Kind::Literal);
  EXPECT_EQ(concat->right->kind, Expr::Kind::Binary);
  auto minus = asExpr<BinaryExpr>(asStmt<AssignmentStmt>(parse("x = 1 - 2 - 3")[0])->values[0]);
  EXPECT_EQ(minus->left->kind, Expr::Kind::Binary);
  EXPECT_EQ(minus->right->kind, Expr::Kind::Literal);
  // 'or' binds loosest, so it is the root of the whole mixed chain.
  auto mix = asExpr<BinaryExpr>(asStmt<AssignmentStmt>(parse("x = a or b and c < d .. e + f * -g")[0])->values[0]);
  EXPECT_EQ(mix->op, TokenKind::Or);
  auto neg = asExpr<UnaryExpr>(asStmt<AssignmentStmt>(parse("x = -1")[0])->values[0]);
  ASSERT_TRUE(neg);

  struct Case {
    const char* source;
    std::int64_t expected;
  };
  // Decimal literals up to INT64_MAX convert exactly; hex literals wrap to 64 bits, so all ones
  // gives -1 and extra high digits are dropped, and a bare 0x, which the lexer accepts, becomes 0.
  const Case ints[] = {
      {"x = 9223372036854775807", INT64_MAX},
      {"x = 0xFFFFFFFFFFFFFFFF", -1},
      {"x = 0x1FFFFFFFFFFFFFFFFF", -1},
      {"x = 0x10", 16},
      {"x = 0x", 0},
  };
  for (const Case& c : ints) {
    auto lit = asExpr<LiteralExpr>(asStmt<AssignmentStmt>(parse(c.source)[0])->values[0]);
    ASSERT_TRUE(lit) << c.source;
    EXPECT_EQ(lit->value.integer, c.expected) << c.source;
  }
  // A literal with a fractional part keeps the Float tag and its exact value.
  auto f = asExpr<LiteralExpr>(asStmt<AssignmentStmt>(parse("x = 3.25")[0])->values[0]);
  EXPECT_EQ(f->value.tag, ValueTag::Float);
  EXPECT_EQ(f->value.number, 3.25);
}
