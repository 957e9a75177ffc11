// The global store: names to slots, and reads and writes by slot.
#include "ruby/vm_state.h"

#include <atomic>

namespace sorrel::ruby {

// Serials start at 1 and are shared by every interpreter in the process; the atomic counter keeps
// them distinct across threads, and 0 is never returned.
std::uint64_t RubyVM::Impl::nextInterpreterSerial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// A new name gets the next index, with a default value and a defined flag of 0, so slot numbers
// stay fixed and the slot stays marked undefined until a value is stored.
std::size_t RubyVM::Impl::ensureGlobalSlot(const std::string& name) {
  auto found = globalSlots.find(name);
  if (found != globalSlots.end()) return found->second;
  const std::size_t slot = globalValues.size();
  globalSlots.emplace(name, slot);
  globalValues.emplace_back();
  globalDefined.push_back(0);
  return slot;
}

// Lookup only: an unknown name gives kNoGlobalSlot and adds nothing.
std::size_t RubyVM::Impl::resolveGlobalSlot(const std::string& name) const {
  auto found = globalSlots.find(name);
  return found == globalSlots.end() ? kNoGlobalSlot : found->second;
}

std::optional<RubyValue> RubyVM::Impl::getGlobalBySlot(std::size_t slot) const {
  if (const RubyValue* value = findGlobalBySlot(slot)) return *value;
  return std::nullopt;
}

// A slot past either array grows both to slot + 1, and the added slots stay undefined.
void RubyVM::Impl::setGlobalSlotValue(std::size_t slot, RubyValue value) {
  if (slot >= globalValues.size() || slot >= globalDefined.size()) {
    globalValues.resize(slot + 1);
    globalDefined.resize(slot + 1, 0);
  }
  globalValues[slot] = std::move(value);
  globalDefined[slot] = 1;
}

// Creates the slot on the first store under that name.
void RubyVM::Impl::storeGlobal(const std::string& name, const RubyValue& value) {
  storeGlobalAt(ensureGlobalSlot(name), value);
}

}  // namespace sorrel::ruby
