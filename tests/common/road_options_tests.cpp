#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/road_names.h"

namespace {

constexpr std::string_view kNames[] = {"alpha", "beta", "gamma"};
constexpr std::uint32_t kAlpha = 1, kBeta = 2, kGamma = 4;
constexpr const char* kVariable = "SORREL_TEST_ROADS_OFF";

struct Parsed {
  bool ok;
  std::uint32_t off;
  std::string error;
  std::vector<std::string> rest;  // the arguments that were not road options
};

// No road rides on another.
constexpr std::uint32_t kNoRiding[] = {0, 0, 0};

// Reads the road options of `args` (after a program name) as a tool does, with the test's
// environment variable set to `environment` unless it is null, the roads riding as `ridesOn`
// says.
Parsed parse(const char* environment, std::vector<std::string> args,
             std::span<const std::uint32_t> ridesOn = kNoRiding) {
  if (environment) {
    setenv(kVariable, environment, 1);
  } else {
    unsetenv(kVariable);
  }
  sorrel::RoadOptions options;
  sorrel::readRoadEnvironment(kVariable, options);
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Parsed parsed{};
  const int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc; ++i) {
    if (!sorrel::takeRoadOption(argc, argv.data(), i, options)) parsed.rest.push_back(argv[i]);
  }
  parsed.ok = sorrel::roadOptionBits(kNames, ridesOn, options, parsed.off, parsed.error);
  unsetenv(kVariable);
  return parsed;
}

TEST(RoadOptions, EnvironmentAndEveryNoRoadAddUp) {
  struct Case {
    const char* environment;
    std::vector<std::string> args;
    std::uint32_t off;
  };
  const Case cases[] = {
      {nullptr, {"f"}, 0},
      {"", {"f"}, 0},
      {"alpha", {"f"}, kAlpha},
      {"alpha,beta", {"f"}, kAlpha | kBeta},
      // A list and the next one are never glued into one name.
      {"alpha", {"--no-road", "beta", "f"}, kAlpha | kBeta},
      {"alpha", {"--no-road", "alpha,beta", "f"}, kAlpha | kBeta},
      // A later --no-road keeps the earlier ones and the environment's.
      {"alpha", {"--no-road", "beta", "f", "--no-road", "gamma"}, kAlpha | kBeta | kGamma},
      {nullptr, {"--no-road", "gamma", "--no-road", "alpha"}, kAlpha | kGamma},
      {nullptr, {"--no-road", "beta", "--no-road", "beta"}, kBeta},
      {nullptr, {"--no-road", "all"}, kAlpha | kBeta | kGamma},
      {"all", {"--no-road", "beta"}, kAlpha | kBeta | kGamma},
      // --only-road keeps exactly its road on.
      {nullptr, {"--only-road", "beta", "f"}, kAlpha | kGamma},
      {nullptr, {"--only-road", "alpha"}, kBeta | kGamma},
      {nullptr, {"--only-road", "gamma"}, kAlpha | kBeta},
      // An empty environment variable (as `VARIABLE= tool` gives) is no list at all.
      {"", {"--only-road", "beta"}, kAlpha | kGamma},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.environment, c.args);
    const std::string where = std::string(c.environment ? c.environment : "(unset)") + " " +
                              testing::PrintToString(c.args);
    ASSERT_TRUE(parsed.ok) << where << ": " << parsed.error;
    EXPECT_EQ(parsed.off, c.off) << where;
  }
}

TEST(RoadOptions, RefusesWhatItCannotHonourWithTheReason) {
  struct Case {
    const char* environment;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, {"f", "--no-road"}, "--no-road needs a road name"},
      {nullptr, {"--no-road"}, "--no-road needs a road name"},
      {nullptr, {"--only-road"}, "--only-road needs a road name"},
      {nullptr, {"f", "--only-road"}, "--only-road needs a road name"},
      // An option where the name belongs means the name was left out: that is the fault named,
      // not the option, known or not.
      {nullptr,
       {"--no-road", "--roads", "f"},
       "--no-road needs a road name, and no road name starts with '-' as '--roads' does"},
      {nullptr,
       {"--only-road", "--no-road", "beta"},
       "--only-road needs a road name, and no road name starts with '-' as '--no-road' does"},
      {nullptr,
       {"--no-road", "-x", "f"},
       "--no-road needs a road name, and no road name starts with '-' as '-x' does"},
      {nullptr,
       {"--only-road", "alpha", "--only-road", "beta"},
       "--only-road keeps one road, given twice: 'alpha' and 'beta'"},
      {nullptr,
       {"--only-road", "alpha", "--no-road", "beta"},
       "--only-road cannot be combined with --no-road beta: it keeps one road and what it rides "
       "on, and switches every other off"},
      {nullptr,
       {"--no-road", "alpha", "--only-road", "alpha"},
       "--only-road cannot be combined with --no-road alpha: it keeps one road and what it rides "
       "on, and switches every other off"},
      {"gamma",
       {"--only-road", "alpha"},
       "--only-road cannot be combined with SORREL_TEST_ROADS_OFF=gamma: it keeps one road and "
       "what it rides on, and switches every other off"},
      {nullptr, {"--no-road", "alpha,delta"}, "no road is named 'delta' (see --roads)"},
      {"delta", {"f"}, "no road is named 'delta' (in SORREL_TEST_ROADS_OFF; see --roads)"},
      {nullptr, {"--only-road", "all"}, "no road is named 'all' (see --roads)"},
      {nullptr, {"--only-road", "alpha,beta"}, "no road is named 'alpha,beta' (see --roads)"},
      // A road name forgotten before the file: the file is taken for the name, and is no road's.
      {nullptr, {"--no-road", "s.ss"}, "no road is named 's.ss' (see --roads)"},
      {nullptr, {"--only-road", "s.ss"}, "no road is named 's.ss' (see --roads)"},
      // An empty name or list switches nothing off, which is never what was meant.
      {nullptr, {"--no-road", "", "f"}, "an empty road name in --no-road '' (see --roads)"},
      {nullptr, {"--no-road", ",", "f"}, "an empty road name in --no-road ',' (see --roads)"},
      {nullptr,
       {"--no-road", "alpha,", "f"},
       "an empty road name in --no-road 'alpha,' (see --roads)"},
      {nullptr,
       {"--no-road", ",beta", "f"},
       "an empty road name in --no-road ',beta' (see --roads)"},
      {",", {"f"}, "an empty road name in SORREL_TEST_ROADS_OFF=',' (see --roads)"},
      {"alpha,,beta",
       {"f"},
       "an empty road name in SORREL_TEST_ROADS_OFF='alpha,,beta' (see --roads)"},
      {nullptr, {"--only-road", ""}, "an empty road name in --only-road '' (see --roads)"},
      {",",
       {"--only-road", "beta"},
       "an empty road name in SORREL_TEST_ROADS_OFF=',' (see --roads)"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.environment, c.args);
    const std::string where = testing::PrintToString(c.args);
    EXPECT_FALSE(parsed.ok) << where;
    EXPECT_EQ(parsed.error, c.error) << where;
  }
}

TEST(RoadOptions, OnlyRoadKeepsWhatItRidesOnThroughAnyChain) {
  // gamma rides on beta, which rides on alpha; in the second table gamma rides on alpha alone.
  constexpr std::uint32_t kChain[] = {0, kAlpha, kBeta};
  constexpr std::uint32_t kFork[] = {0, 0, kAlpha};
  struct Case {
    std::span<const std::uint32_t> ridesOn;
    const char* only;
    std::uint32_t off;
  };
  const Case cases[] = {
      {kChain, "alpha", kBeta | kGamma},
      {kChain, "beta", kGamma},
      {kChain, "gamma", 0},
      {kFork, "gamma", kBeta},
      {kFork, "beta", kAlpha | kGamma},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(nullptr, {"--only-road", c.only, "f"}, c.ridesOn);
    ASSERT_TRUE(parsed.ok) << c.only << ": " << parsed.error;
    EXPECT_EQ(parsed.off, c.off) << c.only;
  }
  // A table whose roads ride on each other in a ring still ends.
  constexpr std::uint32_t kRing[] = {kGamma, kAlpha, kBeta};
  EXPECT_EQ(sorrel::roadAndWhatItRidesOn(kRing, 1), kAlpha | kBeta | kGamma);
  const std::string help = sorrel::roadOptionsHelp(kVariable, kNames, kChain);
  EXPECT_NE(help.find("beta rides on alpha\n"), std::string::npos) << help;
  EXPECT_NE(help.find("gamma rides on beta\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("alpha rides on"), std::string::npos) << help;
}

TEST(RoadOptions, LeavesOtherArgumentsToTheTool) {
  const Parsed parsed = parse(nullptr, {"--tree", "--no-road", "beta", "f", "--roads", "g"});
  EXPECT_EQ(parsed.rest, (std::vector<std::string>{"--tree", "f", "g"}));
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.off, kBeta);
}

}  // namespace
