#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

using Keys = std::vector<std::string>;

TablePtr tableWith(std::initializer_list<const char*> keys) {
  auto t = std::make_shared<VariableTable>();
  int n = 0;
  for (const char* k : keys) (*t)[k] = Variable(++n);
  return t;
}

class TableOrder : public ::testing::Test {
 protected:
  SorrelScript s{SorrelScript::BareInterpreter{}};
};

TEST_F(TableOrder, ByteOrderAndKeyValues) {
  auto numbers = tableWith({"2", "10", "1"});
  EXPECT_EQ(s.getIterationTableKeys(numbers), (Keys{"1", "10", "2"}));
  const auto& values = s.getIterationTableKeyValues(numbers);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].type, VarType::Int);
  EXPECT_EQ(values[1].intValue(), 10);
  EXPECT_EQ(s.getIterationTableKeyIndex(numbers).at("2"), 2u);

  EXPECT_EQ(s.getIterationTableKeys(tableWith({"b", "a", "B"})), (Keys{"B", "a", "b"}));
  EXPECT_EQ(s.getSortedTableKeys(tableWith({"-1", "1", "\xc3\xa9", "z"})),
            (Keys{"-1", "1", "z", "\xc3\xa9"}));

  auto mixed = tableWith({"1.500000", "007", "x"});
  const auto& mixedValues = s.getSortedTableKeyValues(mixed);
  ASSERT_EQ(mixedValues.size(), 3u);
  EXPECT_EQ(mixedValues[0].type, VarType::Int);  // "007" comes back as the int 7
  EXPECT_EQ(mixedValues[0].intValue(), 7);
  EXPECT_EQ(mixedValues[1].type, VarType::Float);
  EXPECT_EQ(mixedValues[1].floatValue(), 1.5f);
  EXPECT_EQ(mixedValues[2].type, VarType::String);
}

TEST_F(TableOrder, RebuildsOnlyWhenTheKeySetChanges) {
  Variable t = Variable::makeTable();
  s.setIndexedValue(t, Variable("b"), Variable(1), true);
  const TablePtr& table = *t.tablePtr();
  EXPECT_EQ(s.getIterationTableKeys(table), (Keys{"b"}));
  const std::uint64_t built = s.tableCache.at(table.get()).orders->iterationVersion;
  s.setIndexedValue(t, Variable("b"), Variable(2), true);  // a value change only
  EXPECT_EQ(table->keyVersion(), built);
  s.setIndexedValue(t, Variable("a"), Variable(3), true);
  EXPECT_EQ(s.getIterationTableKeys(table), (Keys{"a", "b"}));
  table->erase("b");
  s.markTableMutated(table);
  EXPECT_EQ(s.getIterationTableKeys(table), (Keys{"a"}));
}

TEST_F(TableOrder, NumericLength) {
  struct Case {
    std::initializer_list<const char*> keys;
    int length;
  };
  const Case cases[] = {
      {{}, 0},
      {{"1", "2", "3", "x"}, 3},
      {{"1", "2", "4"}, 2},
      {{"01"}, 0},
      {{"1.000000"}, 0},
      {{"2", "3"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s.numericTableLength(tableWith(c.keys)), c.length);
  EXPECT_EQ(s.numericTableLength(nullptr), 0);
  EXPECT_TRUE(s.getIterationTableKeys(nullptr).empty());
  EXPECT_TRUE(s.getIterationTableKeyIndex(nullptr).empty());
}

// t[#t + 1] = v keeps the length cached; a key that closes a gap extends it past the gap.
TEST_F(TableOrder, AppendingKeepsTheLengthRight) {
  Variable t = Variable::makeTable();
  for (int i = 0; i < 3000; ++i) {
    const TablePtr table = *t.tablePtr();
    s.setIndexedValue(t, Variable(s.numericTableLength(table) + 1), Variable(i), true);
  }
  const TablePtr table = *t.tablePtr();
  EXPECT_EQ(s.numericTableLength(table), 3000);
  s.setIndexedValue(t, Variable(3002), Variable(0), true);
  s.setIndexedValue(t, Variable("x"), Variable(0), true);
  EXPECT_EQ(s.numericTableLength(table), 3000);
  s.setIndexedValue(t, Variable(3001), Variable(0), true);
  EXPECT_EQ(s.numericTableLength(table), 3002);
  table->erase("5");
  s.markTableMutated(table);
  EXPECT_EQ(s.numericTableLength(table), 4);
}

// Freed memory is reused: an entry left by a dead table must never serve a new table that lives
// at the same address. The leftover is planted under the new table's address.
// Both a small table and one large enough to be measured through the cache are tried.
TEST_F(TableOrder, DeadTableEntryAtTheSameAddress) {
  struct Case {
    std::initializer_list<const char*> freshKeys;
    Keys order;
    int length;
  };
  const Case cases[] = {
      {{"new"}, {"new"}, 0},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "new"},
       {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9", "new"},
       10},
  };
  for (const Case& c : cases) {
    for (bool markFirst : {false, true}) {
      auto dead = tableWith({"old1", "old2", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                             "11", "12"});
      s.getIterationTableKeys(dead);
      ASSERT_EQ(s.numericTableLength(dead), 12);
      auto fresh = tableWith(c.freshKeys);
      s.tableCache[fresh.get()] = s.tableCache.at(dead.get());
      s.tableCache.erase(dead.get());
      dead.reset();
      if (markFirst) s.markTableMutated(fresh);
      EXPECT_EQ(s.numericTableLength(fresh), c.length);
      EXPECT_EQ(s.getIterationTableKeys(fresh), c.order);
      EXPECT_EQ(s.getIterationTableKeyValues(fresh).size(), c.order.size());
      EXPECT_EQ(s.numericTableLength(fresh), c.length);
      s.tableCache.erase(fresh.get());
    }
  }
}

// Small tables are measured without an entry; an entry made while a table was large keeps
// following its writes after it has shrunk, so the length is right when it grows again.
TEST_F(TableOrder, LengthAcrossTheSmallTableBound) {
  Variable t = Variable::makeTable();
  for (int i = 1; i <= 4; ++i) s.setIndexedValue(t, Variable(i), Variable(i), true);
  const TablePtr table = *t.tablePtr();
  EXPECT_EQ(s.numericTableLength(table), 4);
  EXPECT_TRUE(s.tableCache.empty());
  for (int i = 5; i <= 12; ++i) s.setIndexedValue(t, Variable(i), Variable(i), true);
  EXPECT_EQ(s.numericTableLength(table), 12);
  EXPECT_EQ(s.tableCache.size(), 1u);
  for (int i = 12; i >= 3; --i) {
    table->erase(std::to_string(i));
    s.markTableMutated(table);
  }
  EXPECT_EQ(s.numericTableLength(table), 2);
  s.markTableSequenceChanged(table, 2);
  for (int i = 3; i <= 10; ++i) {
    s.setIndexedValue(t, Variable(i), Variable(i), true);
    ASSERT_EQ(s.numericTableLength(table), i);
  }
  s.setIndexedValue(t, Variable(12), Variable(12), true);
  s.setIndexedValue(t, Variable(11), Variable(11), true);
  EXPECT_EQ(s.numericTableLength(table), 12);
}

TEST_F(TableOrder, PruningDropsDeadEntries) {
  auto keep = tableWith({"k"});
  s.getIterationTableKeys(keep);
  std::vector<TablePtr> temporary;
  for (int i = 0; i < 300; ++i) {
    temporary.push_back(tableWith({"x"}));
    s.getIterationTableKeys(temporary.back());
  }
  temporary.clear();
  EXPECT_GT(s.tableCache.size(), 255u);
  for (int i = 0; i < 64; ++i) s.maybePruneDeadTableCacheEntries();
  EXPECT_EQ(s.tableCache.size(), 1u);
  EXPECT_EQ(s.getIterationTableKeys(keep), (Keys{"k"}));
  s.pruneDeadTableCacheEntries();
  EXPECT_EQ(s.tableCache.size(), 1u);
}

// Key stores on tables nothing has walked or measured make no entries, and whatever walks or
// measures them later sees every key stored before.
TEST_F(TableOrder, WritesBeforeTheFirstReadMakeNoEntries) {
  Variable t = Variable::makeTable();
  for (const char* key : {"2", "1", "b"}) s.setIndexedValue(t, Variable(key), Variable(1), true);
  const TablePtr& table = *t.tablePtr();
  EXPECT_TRUE(s.tableCache.empty());
  EXPECT_EQ(s.numericTableLength(table), 2);
  s.setIndexedValue(t, Variable(3), Variable(1), true);
  EXPECT_EQ(s.numericTableLength(table), 3);
  EXPECT_EQ(s.getIterationTableKeys(table), (Keys{"1", "2", "3", "b"}));
}

// Many live tables with entries while short-lived ones come and go: dead entries still leave (the
// cache stays within a small multiple of the live ones, not one entry per table ever made), and
// the live entries keep serving their tables.
TEST_F(TableOrder, DeadEntriesLeaveWhileManyTablesLive) {
  constexpr int kLive = 1000;
  std::vector<TablePtr> live;
  for (int i = 0; i < kLive; ++i) {
    live.push_back(tableWith({"k", "1"}));
    EXPECT_EQ(s.numericTableLength(live.back()), 1);
  }
  // A weak reference keeps a dead table's block, so no later table takes its address and every
  // dead table leaves an entry of its own.
  std::vector<std::weak_ptr<VariableTable>> ghosts;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < kLive; ++i) {
      auto temporary = tableWith({"x", "y"});
      s.getIterationTableKeys(temporary);
      ghosts.push_back(temporary);
    }
  }
  EXPECT_LE(s.tableCache.size(), 3u * kLive);
  for (const TablePtr& table : live) {
    (*table)["2"] = Variable(2);
    s.markTableMutated(table);
    ASSERT_EQ(s.numericTableLength(table), 2);
    ASSERT_EQ(s.getIterationTableKeys(table), (Keys{"1", "2", "k"}));
  }
}

// A table shared by interpreters (the host pulls it from one and pushes it into another): each
// interpreter has walked and measured it, then one writer changes its keys. Every interpreter's
// next walk and length show the change, whoever made it: another interpreter through any road
// that adds or removes keys, a third interpreter, or the host through the table itself. Then B
// appends and A adds a key of its own before measuring: A's cached length must not carry over
// B's append.
TEST(SharedTable, EveryInterpreterSeesEveryWritersKeys) {
  using Write = std::function<void(SorrelScript& b, SorrelScript& c, const Variable& t)>;
  const auto script = [](const char* source) -> Write {
    return [source](SorrelScript& b, SorrelScript&, const Variable&) { b.runScript(source); };
  };
  struct Case {
    const char* name;
    int size;  // keys 1..size before the write
    Write write;
    int walked;    // keys A walks after the write
    int length;    // #t in A after the write
    int appended;  // #t once B has appended after that
  };
  const Case cases[] = {
      {"B adds a key past the end and a text key", 12, script("t[13] = 13\nt['extra'] = 1\n"), 14,
       13, 14},
      {"B erases the last key", 12, script("erase(t, 12)\n"), 11, 11, 12},
      {"B erases a middle key", 12, script("erase(t, 5)\n"), 11, 4, 12},
      {"B inserts at the end", 12, script("table['insert'](t, 'x')\n"), 13, 13, 14},
      {"B inserts at the front", 12, script("table['insert'](t, 1, 'x')\n"), 13, 13, 14},
      {"B removes the last", 12, script("table['remove'](t)\n"), 11, 11, 12},
      {"B inserts into a small table", 3, script("table['insert'](t, 'x')\n"), 4, 4, 5},
      {"B removes from a small table", 3, script("table['remove'](t, 1)\n"), 2, 2, 3},
      {"B clears", 12, script("clear(t)\n"), 0, 0, 1},
      {"B appends in a loop", 12, script("for i = 1, 5\n  t[#t + 1] = i\nend\n"), 17, 17, 18},
      {"a third interpreter adds", 12,
       [](SorrelScript&, SorrelScript& c, const Variable&) { c.runScript("t[13] = 13\n"); }, 13,
       13, 14},
      {"the host adds through the table", 12,
       [](SorrelScript&, SorrelScript&, const Variable& t) { (*t.table())["13"] = Variable(13); },
       13, 13, 14},
      {"the host erases through the table", 12,
       [](SorrelScript&, SorrelScript&, const Variable& t) { t.table()->erase("12"); }, 11, 11,
       12},
      {"the host writes through B's indexing", 12,
       [](SorrelScript& b, SorrelScript&, const Variable& t) {
         Variable held = t;
         b.setIndexedValue(held, Variable(13), Variable(13), true);
       },
       13, 13, 14},
  };
  const std::string measure =
      "n = 0\nfor k, v in pairs(t)\n  n = n + 1\nend\nlen2 = #t\nlen3 = len(t)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SorrelScript a, b, third;
    a.runScript("t = {}\nfor i = 1, " + std::to_string(c.size) + "\n  t[i] = i\nend\n" + measure);
    ASSERT_EQ(a.pullVariable("n").intValue(), c.size);
    const Variable shared = a.pullVariable("t");
    b.pushVariable("t", shared);
    third.pushVariable("t", shared);
    b.runScript(measure);
    third.runScript(measure);
    c.write(b, third, shared);
    a.runScript(measure);
    EXPECT_EQ(a.pullVariable("n").intValue(), c.walked);
    EXPECT_EQ(a.pullVariable("len2").intValue(), c.length);
    EXPECT_EQ(a.pullVariable("len3").intValue(), c.length);
    b.runScript("t[#t + 1] = 'b'\n");
    a.runScript("t['late'] = 1\n" + measure);
    EXPECT_EQ(a.pullVariable("n").intValue(), c.walked + 2);
    EXPECT_EQ(a.pullVariable("len2").intValue(), c.appended);
    b.runScript(measure);
    EXPECT_EQ(b.pullVariable("n").intValue(), c.walked + 2);
    EXPECT_EQ(b.pullVariable("len2").intValue(), c.appended);
  }
}

// Every member that adds or removes a key raises the table's key count, and nothing else does.
TEST(SharedTable, KeyCountFollowsTheKeySet) {
  struct Case {
    const char* name;
    std::function<void(VariableTable&)> change;
    bool keysChanged;
  };
  const Case cases[] = {
      {"index a new key", [](VariableTable& t) { t["new"] = Variable(1); }, true},
      {"index an old key", [](VariableTable& t) { t["a"] = Variable(9); }, false},
      {"emplace new", [](VariableTable& t) { t.emplace("new", Variable(1)); }, true},
      {"emplace old", [](VariableTable& t) { t.emplace("a", Variable(1)); }, false},
      {"try_emplace new", [](VariableTable& t) { t.try_emplace("new", 1); }, true},
      {"insert_or_assign old", [](VariableTable& t) { t.insert_or_assign("a", Variable(2)); },
       false},
      {"insert new", [](VariableTable& t) { t.insert({"new", Variable(1)}); }, true},
      {"erase a key", [](VariableTable& t) { t.erase("a"); }, true},
      {"erase a missing key", [](VariableTable& t) { t.erase("zz"); }, false},
      {"erase by position", [](VariableTable& t) { t.erase(t.find("a")); }, true},
      {"clear", [](VariableTable& t) { t.clear(); }, true},
      {"assign", [](VariableTable& t) { t = VariableTable{{"x", Variable(1)}}; }, true},
      {"moved from", [](VariableTable& t) { VariableTable taken(std::move(t)); }, true},
      {"swap", [](VariableTable& t) { VariableTable other; t.swap(other); }, true},
      {"value through an iterator", [](VariableTable& t) { t.begin()->second = Variable(5); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VariableTable t{{"a", Variable(1)}, {"b", Variable(2)}};
    const std::uint64_t before = t.keyVersion();
    c.change(t);
    EXPECT_EQ(t.keyVersion() != before, c.keysChanged);
  }
}

}  // namespace
}  // namespace sorrel
