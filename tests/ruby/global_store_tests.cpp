// The interpreter state's global slots.
#include <gtest/gtest.h>

#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

TEST(RubyGlobalStore, SlotsAndDefinedFlags) {
  RubyVM::Impl state;
  // An unknown name resolves to the kNoGlobalSlot sentinel, and resolving does not create a slot,
  // so globalValues is still empty afterwards.
  EXPECT_EQ(state.resolveGlobalSlot("x"), kNoGlobalSlot);
  EXPECT_TRUE(state.globalValues.empty());
  // The first name ensured gets slot 0, and ensuring it again returns that same slot. The slot
  // still reads as undefined until a value is stored in it.
  const std::size_t slot = state.ensureGlobalSlot("x");
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(state.ensureGlobalSlot("x"), 0u);
  EXPECT_EQ(state.resolveGlobalSlot("x"), 0u);
  EXPECT_FALSE(state.getGlobalBySlot(slot).has_value());

  // Storing nil marks the slot as defined: the optional is present even though its value has type
  // Nil.
  state.storeGlobal("n", RubyValue());
  auto n = state.getGlobalBySlot(state.resolveGlobalSlot("n"));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->type, RubyValueType::Nil);

  // Reading by name follows every store, also the repeated ones that reuse the slot.
  state.storeGlobal("k", RubyValue(1));
  state.storeGlobalAt(state.resolveGlobalSlot("k"), RubyValue(2));
  EXPECT_EQ(state.getGlobalBySlot(state.resolveGlobalSlot("k"))->asInteger(), 2);
  state.storeGlobal("k", RubyValue(3));
  const std::size_t k = state.resolveGlobalSlot("k");
  EXPECT_EQ(state.getGlobalBySlot(k)->asInteger(), 3);
  EXPECT_TRUE(state.storeGlobalKnownSlot(k, RubyValue(4)));
  EXPECT_EQ(state.getGlobalBySlot(k)->asInteger(), 4);
  // A slot past the end makes storeGlobalKnownSlot return false instead of growing the vectors.
  EXPECT_FALSE(state.storeGlobalKnownSlot(k + 100, RubyValue(4)));

  // Writing slot 5 grows globalValues and globalDefined together to size 6. The slots between k's
  // slot and 5 exist but stay undefined, and slot 6 and the sentinel read as empty.
  state.setGlobalSlotValue(5, RubyValue(3));
  EXPECT_EQ(state.globalValues.size(), 6u);
  EXPECT_EQ(state.globalDefined.size(), 6u);
  for (std::size_t s = k + 1; s < 5; ++s) EXPECT_FALSE(state.getGlobalBySlot(s).has_value());
  EXPECT_EQ(state.getGlobalBySlot(5)->asInteger(), 3);
  EXPECT_FALSE(state.getGlobalBySlot(6).has_value());
  EXPECT_FALSE(state.getGlobalBySlot(kNoGlobalSlot).has_value());
}

}  // namespace
}  // namespace sorrel::ruby
