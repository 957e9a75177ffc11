// Training against counts made independently, generation along chains that leave no choice, and
// weighted choices where they do.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "ai/markov_model.h"

namespace {

using namespace std::string_literals;
using sorrel::AIModel;

TEST(MarkovTraining, CountsMatchAnIndependentCount) {
  struct Case {
    std::string text;
    std::int32_t k;
    AIModel expected;
  };
  // Rows counted in Python by the same rule: the text wraps around by k bytes, then every run of
  // k bytes counts the byte after it.
  const Case cases[] = {
      {"abc", 2, {{"ab", {{"c", 1}}}, {"bc", {{"a", 1}}}, {"ca", {{"b", 1}}}}},
      {"ab", 5, {}},  // padded to abab: no position qualifies
      {"abc", 5, {{"abcab", {{"c", 1}}}}},
      {"abab", 1, {{"a", {{"b", 2}}}, {"b", {{"a", 2}}}}},
      {"aab", -3, {{"", {{"a", 2}, {"b", 1}}}}},  // a negative order counts as 0
      {"", 3, {}},
      {"", 0, {}},
      {"the cat sat on the mat", 2,
       {
           {" c"s, {{"a"s, 1}}},
           {" m"s, {{"a"s, 1}}},
           {" o"s, {{"n"s, 1}}},
           {" s"s, {{"a"s, 1}}},
           {" t"s, {{"h"s, 1}}},
           {"at"s, {{" "s, 2}, {"t"s, 1}}},
           {"ca"s, {{"t"s, 1}}},
           {"e "s, {{"c"s, 1}, {"m"s, 1}}},
           {"he"s, {{" "s, 2}}},
           {"ma"s, {{"t"s, 1}}},
           {"n "s, {{"t"s, 1}}},
           {"on"s, {{" "s, 1}}},
           {"sa"s, {{"t"s, 1}}},
           {"t "s, {{"o"s, 1}, {"s"s, 1}}},
           {"th"s, {{"e"s, 2}}},
           {"tt"s, {{"h"s, 1}}}
       }},
      {"a\0b\na\xc3\xa4" "a\0"s, 1,
       {
           {"\x00"s, {{"a"s, 1}, {"b"s, 1}}},
           {"\x0a"s, {{"a"s, 1}}},
           {"a"s, {{"\x00"s, 2}, {"\xc3"s, 1}}},
           {"b"s, {{"\x0a"s, 1}}},
           {"\xa4"s, {{"a"s, 1}}},
           {"\xc3"s, {{"\xa4"s, 1}}}
       }},
      {"mississippi", 0,
       {
           {""s, {{"i"s, 4}, {"m"s, 1}, {"p"s, 2}, {"s"s, 4}}}
       }},
      {"abracadabra", 8,
       {{"aabracad", {{"a", 1}}}, {"abraabra", {{"c", 1}}}, {"abracada", {{"b", 1}}},
        {"acadabra", {{"a", 1}}}, {"adabraab", {{"r", 1}}}, {"braabrac", {{"a", 1}}},
        {"bracadab", {{"r", 1}}}, {"cadabraa", {{"b", 1}}}, {"dabraabr", {{"a", 1}}},
        {"raabraca", {{"d", 1}}}, {"racadabr", {{"a", 1}}}}},
      {std::string(9, '\0') + "a", 7,
       {{std::string(7, '\0'), {{"\0"s, 2}, {"a", 1}}},
        {std::string(6, '\0') + "a", {{"\0"s, 1}}},
        {std::string(5, '\0') + "a" + std::string(1, '\0'), {{"\0"s, 1}}},
        {std::string(4, '\0') + "a" + std::string(2, '\0'), {{"\0"s, 1}}},
        {std::string(3, '\0') + "a" + std::string(3, '\0'), {{"\0"s, 1}}},
        {std::string(2, '\0') + "a" + std::string(4, '\0'), {{"\0"s, 1}}},
        {std::string(1, '\0') + "a" + std::string(5, '\0'), {{"\0"s, 1}}},
        {"a" + std::string(6, '\0'), {{"\0"s, 1}}}}},
      {"mississippi", 3,
       {
           {"imi"s, {{"s"s, 1}}},
           {"ipp"s, {{"i"s, 1}}},
           {"iss"s, {{"i"s, 2}}},
           {"mis"s, {{"s"s, 1}}},
           {"pim"s, {{"i"s, 1}}},
           {"ppi"s, {{"m"s, 1}}},
           {"sip"s, {{"p"s, 1}}},
           {"sis"s, {{"s"s, 1}}},
           {"ssi"s, {{"p"s, 1}, {"s"s, 1}}}
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorrel::aiTrainModel(c.text, c.k), c.expected) << c.text << " k=" << c.k;
  }
}

// Short orders are counted in a packed flat table; the model must be what counting position by
// position into the nested maps gives, for every order and any bytes.
TEST(MarkovTraining, PackedCountingEqualsCountingIntoTheModel) {
  std::mt19937 rng(3);
  for (int alphabet : {2, 5, 256}) {
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>(alphabet == 256 ? byte(rng) : 'a' + byte(rng));
    for (std::int32_t k = 0; k <= 9; ++k) {
      const std::string padded = k > 0 ? text + text.substr(0, k) : text;
      AIModel expected;
      for (std::size_t i = 0; i + k < padded.size(); ++i)
        sorrel::aiModelIncrement(expected, padded.substr(i, k), padded.substr(i + k, 1));
      EXPECT_EQ(sorrel::aiTrainModel(text, k), expected) << "alphabet " << alphabet << " k " << k;
    }
  }
}

TEST(MarkovTraining, IncrementMakesRowsAndStopsAtTheLargestCount) {
  AIModel model;
  EXPECT_EQ(sorrel::aiModelIncrement(model, "ab", "c"), 1);
  EXPECT_EQ(sorrel::aiModelIncrement(model, "ab", "c"), 2);
  model["x"]["y"] = 2147483647;
  EXPECT_EQ(sorrel::aiModelIncrement(model, "x", "y"), 2147483647);
  EXPECT_EQ(model, (AIModel{{"ab", {{"c", 2}}}, {"x", {{"y", 2147483647}}}}));
}

// Models whose rows each hold one successor leave the walk no choice, so the output is fixed.
TEST(MarkovGeneration, ChainsWithoutChoiceGiveFixedText) {
  const AIModel abc = sorrel::aiTrainModel("abc", 2);
  const AIModel commas = sorrel::aiTrainModel(",,,", 1);
  const AIModel order0 = sorrel::aiTrainModel("aaaa", 0);
  struct Case {
    const char* label;
    bool useInput;
    std::string input;
    const AIModel* model;
    std::int32_t genLength;
    bool hasEscape;
    std::string escape;
    std::int32_t k;
    std::string expected;
  };
  const AIModel empty;
  const Case cases[] = {
      {"walks the cycle", true, "ab", &abc, 5, false, "", 2, "abcabca"},
      {"input longer than k", true, "zzab", &abc, 2, false, "", 2, "zzabca"},
      {"genLength 0", true, "ab", &abc, 0, false, "", 2, "ab"},
      {"negative genLength", true, "ab", &abc, -4, false, "", 2, "ab"},
      {"unknown context", true, "xyz", &abc, 5, false, "", 2, "xyz"},
      {"empty model with input", true, "hello", &empty, 5, false, "", 2, "hello"},
      {"empty model without input", false, "hello", &empty, 5, false, "", 2, ""},
      {"escape stops before the pick", true, "ab", &abc, 5, true, "a", 2, "abc"},
      {"default escape never matches", true, ",", &commas, 5, true, ",,,", 1, ",,,,,,"},
      {"one-byte escape matches", true, ",", &commas, 5, true, ",", 1, ","},
      {"order 0 gives one character", true, "b", &order0, 10, false, "", 0, "ba"},
      {"order 0, input longer than k", true, "bb", &order0, 10, false, "", 0, "bba"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorrel::aiGenerateTextImpl(c.useInput, c.input, *c.model, c.genLength, c.hasEscape,
                                         c.escape, c.k),
              c.expected)
        << c.label;
  }
}

TEST(MarkovGeneration, WithoutInputStartsAtSomeContext) {
  const AIModel abc = sorrel::aiTrainModel("abc", 2);
  for (int i = 0; i < 30; ++i) {
    const std::string out = sorrel::aiGenerateTextImpl(false, "", abc, 4, false, "", 2);
    EXPECT_TRUE(out == "abcabc" || out == "bcabca" || out == "cabcab") << out;
  }
  // genLength 0 without input: the start context alone.
  const std::string start = sorrel::aiGenerateTextImpl(false, "", abc, 0, false, "", 2);
  EXPECT_EQ(abc.count(start), 1u) << start;
}

TEST(MarkovGeneration, NegativeOrderWithInputFailsOutOfRange) {
  const AIModel abc = sorrel::aiTrainModel("abc", 2);
  EXPECT_THROW(sorrel::aiGenerateTextImpl(true, "abc", abc, 3, false, "", -1), std::out_of_range);
  // Without input the start is a random context; the state becomes each pick.
  const std::string out = sorrel::aiGenerateTextImpl(false, "", abc, 3, false, "", -1);
  EXPECT_EQ(out.size(), 3u);
}

// A chain that never ends, asked for two billion characters, fails at the built-text bound (here
// made small) instead of building text for minutes; a chain that ends first is unaffected.
TEST(MarkovGeneration, OutputPastTheBoundIsRefused) {
  const AIModel abab = sorrel::aiTrainModel("abab", 1);
  const AIModel wide = {{"xyz", {{"xyz", 1}}}};  // starts at its one context
  struct Case {
    const AIModel* model;
    std::int32_t count;
    std::size_t bound;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {&abab, std::numeric_limits<std::int32_t>::max(), 1000, nullptr},
      {&abab, 1000, 1000, nullptr},  // the input's byte and 1000 picks pass 1000 by one
      {&abab, 999, 1000, ""},
      {&wide, 4, 12, nullptr},  // a pick of three bytes that would pass the bound
      {&wide, 3, 12, "xyzxyzxyzxyz"},
  };
  for (const Case& c : cases) {
    const bool input = c.model == &abab;
    try {
      const std::string out =
          sorrel::aiGenerateTextImpl(input, "a", *c.model, c.count, false, "", input ? 1 : 0, c.bound);
      ASSERT_NE(c.expected, nullptr) << c.count << " generated " << out.size() << " bytes";
      if (*c.expected != '\0') {
        EXPECT_EQ(out, c.expected) << c.count;
      }
      EXPECT_LE(out.size(), c.bound) << c.count;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(c.expected, nullptr) << c.count;
      EXPECT_STREQ(error.what(), "generated text would be too large") << c.count;
    }
  }
}

TEST(MarkovGeneration, PicksFollowTheCounts) {
  const AIModel weighted = {{"", {{"a", 3}, {"b", 1}}}};
  const int kDraws = 20000;
  int as = 0;
  for (int i = 0; i < kDraws; ++i) {
    const std::string out = sorrel::aiGenerateTextImpl(false, "", weighted, 1, false, "", 0);
    ASSERT_EQ(out.size(), 1u);
    if (out == "a") ++as;
  }
  // Three quarters; the band is seven standard deviations wide on each side.
  EXPECT_NEAR(as / double(kDraws), 0.75, 0.03);

  const AIModel zeroAndFive = {{"", {{"a", 0}, {"b", 5}}}};
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(sorrel::aiGenerateTextImpl(false, "", zeroAndFive, 1, false, "", 0), "b");
  const AIModel negative = {{"", {{"a", -1}}}};
  EXPECT_EQ(sorrel::aiGenerateTextImpl(true, "x", negative, 5, false, "", 0), "x");
}

TEST(MarkovRandom, IntegersStayInRange) {
  EXPECT_EQ(sorrel::aiRandomInt(0), 1);
  EXPECT_EQ(sorrel::aiRandomInt(-5), 1);
  EXPECT_EQ(sorrel::aiRandomInt(1), 1);
  bool seen[4] = {};
  for (int i = 0; i < 500; ++i) {
    const std::int32_t r = sorrel::aiRandomInt(3);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 3);
    seen[r] = true;
    const double d = sorrel::aiRandomDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_TRUE(seen[1] && seen[2] && seen[3]);
}

}  // namespace
