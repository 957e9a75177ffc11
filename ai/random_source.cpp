// The random source of training and generation: one generator per thread, so jobs share nothing.
#include <random>

#include "ai/markov_model.h"

namespace sorrel {
namespace {

std::mt19937& aiRng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

}  // namespace

std::int32_t aiRandomInt(std::int32_t n) {
  if (n < 1) return 1;
  return std::uniform_int_distribution<std::int32_t>(1, n)(aiRng());
}

double aiRandomDouble() { return std::uniform_real_distribution<double>(0.0, 1.0)(aiRng()); }

}  // namespace sorrel
