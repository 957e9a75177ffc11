#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <locale.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "script/values/callable.h"
#include "script/values/value.h"

namespace sorrel {
namespace {

// Expected texts below are printf("%f") / Python "%f" of the float32 value.
TEST(VariableDisplay, TableOfValues) {
  Variable nested = Variable(std::vector<Variable>{Variable(2), Variable(3)});
  VariableTable one;
  one["x"] = Variable(1);
  struct Case {
    Variable value;
    const char* text;
  };
  const Case cases[] = {
      {Variable(), "not"},
      {Variable(nullptr), "not"},
      {Variable(-7), "-7"},
      {Variable(0.1f), "0.100000"},
      {Variable(2.5e9f), "2500000000.000000"},
      {Variable(-0.0f), "-0.000000"},
      {Variable(1.5f), "1.500000"},
      {Variable(std::numeric_limits<float>::infinity()), "inf"},
      {Variable(-std::numeric_limits<float>::infinity()), "-inf"},
      {Variable(std::numeric_limits<float>::quiet_NaN()), "nan"},
      {Variable(true), "true"},
      {Variable(false), "false"},
      {Variable("a"), "a"},
      {Variable(std::vector<Variable>{Variable(1), Variable("a"), nested}), "[1, a, [2, 3]]"},
      {Variable::makeArray(), "[]"},
      {Variable::makeTable(), "{}"},
      {Variable(one), "{x: 1}"},
      {Variable(std::vector<char>{'a'}), "[unconvertible type]"},
      {Variable(static_cast<void*>(&one)), "[unconvertible type]"},
      {Variable::makeMulti(std::vector<Variable>{Variable(1)}), "[multivalue]"},
      {Variable(std::make_shared<ScriptCallable>()), "[function]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.toString(), c.text);
}

TEST(VariableConstruction, TagsAndStringLiteral) {
  EXPECT_EQ(Variable().type, VarType::Nil);
  EXPECT_EQ(Variable(nullptr).type, VarType::Nil);
  // A string literal must not decay to bool.
  Variable s("x");
  EXPECT_EQ(s.type, VarType::String);
  EXPECT_EQ(s.stringValue(), "x");
  EXPECT_EQ(Variable(true).type, VarType::Bool);
  EXPECT_EQ(Variable::makeMulti(std::vector<Variable>{}).type, VarType::Multi);
  // Each container reader answers for its own tag only.
  EXPECT_NE(Variable::makeTable().tablePtr(), nullptr);
  EXPECT_EQ(Variable::makeTable().arrayPtr(), nullptr);
  EXPECT_NE(Variable(std::make_shared<ScriptCallable>()).callablePtr(), nullptr);
  EXPECT_EQ(Variable(std::make_shared<ScriptCallable>()).tablePtr(), nullptr);
  EXPECT_NE(Variable::makeMulti(std::vector<Variable>{}).multiPtr(), nullptr);
  EXPECT_EQ(Variable::makeMulti(std::vector<Variable>{}).callablePtr(), nullptr);
  ScriptCallable fresh;
  EXPECT_TRUE(fresh.isNative);
  EXPECT_EQ(fresh.builtinId, BuiltinId::None);
}

TEST(VariableSharing, ContainersShareScalarsCopy) {
  Variable a(std::vector<Variable>{Variable(1), Variable(2)});
  Variable b = a;
  (*b.array())[0] = Variable(9);
  EXPECT_EQ(a.toString(), "[9, 2]");

  // Strings share their text until one holder writes.
  Variable s("abc");
  Variable t = s;
  EXPECT_EQ(&s.stringValue(), &t.stringValue());
  t.mutableStringValue()[0] = 'x';
  t.mutableStringValue() += "y";
  EXPECT_EQ(s.toString(), "abc");
  EXPECT_EQ(t.toString(), "xbcy");
  Variable u = std::move(t);
  EXPECT_EQ(t.stringValue(), "");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(u.stringValue(), "xbcy");
  t.mutableStringValue() += "z";
  EXPECT_EQ(t.toString(), "z");
}

// Equal short texts made apart may share one cell; writing through any of them must still leave
// the others alone, and a cell pushed out of the sharing table must live on for its values.
TEST(VariableSharing, TextsMadeApartStayApartUnderWrites) {
  const std::string fifteen(15, 'q');
  const std::string sixteen(16, 'q');
  for (const std::string& text : {std::string(), std::string("abc"), fifteen, sixteen}) {
    Variable a(text);
    Variable b(std::string{text});
    Variable c(text.c_str());
    a.mutableStringValue() += "!";
    c.mutableStringValue().insert(0, "<");
    EXPECT_EQ(a.stringValue(), text + "!");
    EXPECT_EQ(b.stringValue(), text);
    EXPECT_EQ(c.stringValue(), "<" + text);
    EXPECT_EQ(Variable(text).stringValue(), text);
  }

  // Texts of every short length that differ in one byte only are never taken for one another,
  // whichever byte it is, and whichever of the two was made first.
  for (std::size_t n = 1; n <= 16; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      std::string other(n, 'a');
      other[at] = 'b';
      const Variable first(std::string(n, 'a'));
      const Variable second(other);
      const Variable again(std::string(n, 'a'));
      EXPECT_EQ(second.stringValue(), other) << n << " " << at;
      EXPECT_EQ(again.stringValue(), std::string(n, 'a')) << n << " " << at;
    }
  }

  // Far more distinct texts than the table has slots, all alive at once: replaced entries keep
  // their text for the values that hold them (the address sanitizer sees any early free).
  std::vector<Variable> held;
  for (int i = 0; i < 50000; ++i) held.emplace_back(std::to_string(i * 7919));
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(held[i].stringValue(), std::to_string(i * 7919));
  held.clear();
  EXPECT_EQ(Variable(std::to_string(7919)).stringValue(), "7919");
}

// A thread's table gives its counts back when the thread ends: a value that outlives the thread
// keeps its text, and nothing is leaked (the leak sanitizer checks at exit).
TEST(VariableSharing, ValuesOutliveTheThreadThatMadeThem) {
  std::vector<Variable> made;
  std::thread maker([&made] {
    for (const char* text : {"kept", "kept", "other"}) made.emplace_back(text);
    Variable dropped("dropped");
  });
  maker.join();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].stringValue(), "kept");
  EXPECT_EQ(made[1].stringValue(), "kept");
  EXPECT_EQ(made[2].stringValue(), "other");
  made[1].mutableStringValue() += "+";
  EXPECT_EQ(made[0].stringValue(), "kept");
  EXPECT_EQ(made[1].stringValue(), "kept+");
}

// Values travel between threads the way a host hands them over. A maker keeps making values that
// share one cell (the same short text through its thread's table, copies of one long text, one
// table or one array) while a consumer copies and drops what it was handed; and two threads copy
// and drop their own copies of one shared value at once. A lost count leaks the cell or frees it
// early, which the address and leak sanitizers report.
TEST(VariableSharing, ValuesCopiedAndDroppedOnOtherThreads) {
  const Variable longText(std::string("nineteen bytes long"));
  const Variable table = Variable::makeTable();
  (*table.table())["k"] = Variable("kept");
  const Variable array(std::vector<Variable>{Variable("kept"), Variable(2)});
  struct Case {
    const char* label;
    std::function<Variable()> make;
    std::string text;
  };
  const Case cases[] = {
      {"short text", [] { return Variable(std::string("kept")); }, "kept"},
      {"long text", [&longText] { return longText; }, "nineteen bytes long"},
      {"table", [&table] { return table; }, "{k: kept}"},
      {"array", [&array] { return array; }, "[kept, 2]"},
  };
  constexpr int kHandedOver = 20000;
  for (const Case& c : cases) {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Variable> queue;
    bool done = false;
    std::size_t wrongTexts = 0;
    std::size_t wrongKept = 0;
    std::thread consumer([&] {
      for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        Variable taken = std::move(queue.front());
        queue.pop_front();
        hold.unlock();
        const Variable copy = taken;
        if (copy.toString() != c.text) ++wrongTexts;
      }
    });
    std::thread maker([&] {
      std::vector<Variable> keptByMaker;
      for (int i = 0; i < kHandedOver; ++i) {
        Variable v = c.make();
        if (i % 100 == 0) keptByMaker.push_back(v);
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(std::move(v));
        ready.notify_one();
      }
      for (const Variable& v : keptByMaker) {
        if (v.toString() != c.text) ++wrongKept;
      }
    });
    maker.join();
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    ready.notify_one();
    consumer.join();
    EXPECT_EQ(wrongTexts + wrongKept, 0u) << c.label;

    const Variable shared = c.make();
    auto copyAndDrop = [&shared, &c] {
      const Variable mine = shared;
      std::size_t wrong = 0;
      for (int i = 0; i < kHandedOver * 5; ++i) {
        Variable copy = mine;
        Variable another = copy;
        if (!another.samePayload(mine)) ++wrong;
      }
      if (mine.toString() != c.text) ++wrong;
      return wrong;
    };
    std::size_t wrongA = 0;
    std::size_t wrongB = 0;
    std::thread a([&] { wrongA = copyAndDrop(); });
    std::thread b([&] { wrongB = copyAndDrop(); });
    a.join();
    b.join();
    EXPECT_EQ(wrongA + wrongB, 0u) << c.label;
    EXPECT_EQ(shared.toString(), c.text) << c.label;
  }
}

TEST(VariableDisplay, SelfContainingContainersTerminate) {
  Variable a = Variable::makeArray();
  a.array()->push_back(Variable(1));
  a.array()->push_back(a);
  EXPECT_EQ(a.toString(), "[1, [...]]");
  Variable t = Variable::makeTable();
  (*t.table())["me"] = t;
  EXPECT_EQ(t.toString(), "{me: {...}}");
  a.array()->clear();  // break the cycles so the test leaks nothing
  t.table()->clear();

  // Deep but acyclic nesting stops at a depth limit instead of exhausting the stack.
  Variable deep = Variable::makeArray();
  for (int i = 0; i < 10000; ++i) deep = Variable(std::vector<Variable>{deep});
  const std::string text = deep.toString();
  EXPECT_NE(text.find("[...]"), std::string::npos);
}

TEST(VariableMove, MovedFromContainersReadAsEmpty) {
  Variable a(std::vector<Variable>{Variable(1)});
  Variable b = std::move(a);
  EXPECT_EQ(a.type, VarType::Array);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.array(), nullptr);
  EXPECT_EQ(a.toString(), "[]");
  Variable t = Variable::makeTable();
  Variable u = std::move(t);
  EXPECT_EQ(t.toString(), "{}");  // NOLINT(bugprone-use-after-move)
  Variable m = Variable::makeMulti(std::vector<Variable>{Variable(1)});
  Variable n = std::move(m);
  ASSERT_NE(multiValuesPtr(m), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(multiValuesPtr(m)->empty());
}

TEST(TableKeys, KeyText) {
  struct Case {
    Variable key;
    const char* text;
  };
  const Case cases[] = {
      {Variable(1), "1"},           {Variable(-3), "-3"},           {Variable(1.0f), "1.000000"},
      {Variable(-0.5f), "-0.500000"}, {Variable(0.0000001f), "0.000000"}, {Variable(true), "true"},
      {Variable("k"), "k"},
  };
  for (const Case& c : cases) EXPECT_EQ(tableKeyText(c.key), c.text);
  const Variable bad[] = {Variable(), Variable::makeArray(),
                          Variable(std::make_shared<ScriptCallable>()),
                          Variable(std::vector<char>{}), Variable(static_cast<void*>(nullptr))};
  for (const Variable& v : bad) {
    try {
      tableKeyText(v);
      ADD_FAILURE() << "accepted a key of type " << static_cast<int>(v.type);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Table key must be string, number, or bool");
    }
  }
}

TEST(TableKeys, StoredTextBackToValue) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    VarType type;
    double number;  // int and float cases
  };
  const Case cases[] = {
      {"12", VarType::Int, 12},
      {"007", VarType::Int, 7},
      {"-3", VarType::Int, -3},
      {"+3", VarType::Float, 3.0},
      {"1.000000", VarType::Float, 1.0},
      {"2147483648", VarType::Float, 2147483648.0},
      {"1e3", VarType::Float, 1000.0},
      {" 5", VarType::Float, 5.0},
      {"inf", VarType::Float, inf},
      {"abc", VarType::String, 0},
      {"", VarType::String, 0},
      {"5 ", VarType::String, 0},
      {"1e99", VarType::String, 0},  // out of float range
  };
  for (const Case& c : cases) {
    Variable v = makeTableKeyVariable(c.text);
    ASSERT_EQ(v.type, c.type) << c.text;
    if (c.type == VarType::String) {
      EXPECT_EQ(v.stringValue(), c.text);
    } else {
      EXPECT_EQ(toDouble(v), c.number) << c.text;
    }
  }
}

TEST(NumericCoercion, ToIntAndErrors) {
  EXPECT_EQ(toInt(Variable(2.9f)), 2);
  EXPECT_EQ(toInt(Variable(-2.9f)), -2);
  EXPECT_EQ(toInt(Variable(true)), 1);
  EXPECT_EQ(toInt(Variable(3.0e10f)), 2147483647);
  EXPECT_EQ(toInt(Variable(-3.0e10f)), -2147483647 - 1);
  EXPECT_EQ(toInt(Variable(std::numeric_limits<float>::quiet_NaN())), 0);
  EXPECT_EQ(toDouble(Variable(false)), 0.0);
  EXPECT_TRUE(isNumericVariable(Variable(true)));
  EXPECT_FALSE(isNumericVariable(Variable("3")));
  for (const Variable& v : {Variable("3"), Variable(), Variable::makeArray()}) {
    EXPECT_THROW(
        {
          try {
            toInt(v);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Expected a numeric value");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_THROW(toDouble(v), std::runtime_error);
  }
  EXPECT_EQ(multiValuesPtr(Variable(std::vector<Variable>{Variable(1)})), nullptr);
}

TEST(NumericCoercion, StrictParsers) {
  std::int32_t i = 42;
  EXPECT_TRUE(parseIntStrict("-2147483648", i));
  EXPECT_EQ(i, -2147483647 - 1);
  i = 42;
  for (const char* bad : {"", "+1", " 1", "1 ", "2147483648", "0x10", "1.0"}) {
    EXPECT_FALSE(parseIntStrict(bad, i)) << bad;
    EXPECT_EQ(i, 42);
  }
  float f = 0;
  EXPECT_TRUE(parseFloatStrict("0x10", f));
  EXPECT_EQ(f, 16.0f);
  EXPECT_TRUE(parseFloatStrict("NaN", f));
  EXPECT_TRUE(std::isnan(f));
  EXPECT_TRUE(parseFloatStrict("-Infinity", f));
  EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
  for (const char* bad : {"", "1e39", "abc", "1.5x"}) EXPECT_FALSE(parseFloatStrict(bad, f)) << bad;
}

// Qt sets the process locale from the environment; a comma-decimal locale must change nothing.
TEST(NumberText, IndependentOfProcessLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  const char* active = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name)) {
      active = name;
      break;
    }
  }
  if (!active) GTEST_SKIP() << "no comma-decimal locale installed";
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  EXPECT_EQ(Variable(1.5f).toString(), "1.500000");
  EXPECT_EQ(tableKeyText(Variable(0.25f)), "0.250000");
  float f = 0;
  EXPECT_TRUE(parseFloatStrict("2.5", f));
  EXPECT_EQ(f, 2.5f);
  EXPECT_FALSE(parseFloatStrict("2,5", f));
  EXPECT_EQ(makeTableKeyVariable("1.500000").type, VarType::Float);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace sorrel

namespace sorrel {
namespace {

// The assigned value may live inside the container that the assignment releases.
TEST(VariableAssignment, SourceInsideTheReplacedContainer) {
  Variable a(std::vector<Variable>{Variable("only holder")});
  a = (*a.array())[0];
  EXPECT_EQ(a.type, VarType::String);
  EXPECT_EQ(a.stringValue(), "only holder");
  Variable t = Variable::makeTable();
  (*t.table())["k"] = Variable(std::vector<Variable>{Variable(1)});
  t = std::move((*t.table())["k"]);
  EXPECT_EQ(t.toString(), "[1]");
}

}  // namespace
}  // namespace sorrel

namespace sorrel {
namespace {

// A long chain of nested containers, built the way a script builds a linked list, is released
// without recursing once per level.
TEST(VariableRelease, DeepChainsDoNotExhaustTheStack) {
  Variable list;
  for (int i = 0; i < 300000; ++i) {
    Variable node = Variable::makeTable();
    (*node.table())["next"] = std::move(list);
    list = Variable(std::vector<Variable>{std::move(node)});
  }
  list = Variable();  // releases the whole chain
  EXPECT_EQ(list.type, VarType::Nil);
  Variable multi;
  for (int i = 0; i < 100000; ++i) multi = Variable::makeMulti(std::vector<Variable>{multi});
}

// The source of an assignment may live inside the payload the assignment releases (a = a[1]).
TEST(VariableRelease, AssignmentFromOwnElement) {
  Variable a(std::vector<Variable>{Variable(std::vector<Variable>{Variable("x"), Variable(7)})});
  a = (*a.array())[0];
  EXPECT_EQ(a.toString(), "[x, 7]");
  a = std::move((*a.array())[0]);
  EXPECT_EQ(a.toString(), "x");
  Variable t = Variable::makeTable();
  (*t.table())["k"] = Variable("kept");
  t = t.table()->at("k");
  EXPECT_EQ(t.toString(), "kept");
  t = t;
  EXPECT_EQ(t.toString(), "kept");
}

}  // namespace
}  // namespace sorrel
