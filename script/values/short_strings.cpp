// Short texts share their cells, as an interning interpreter shares its short strings: a loop that
// stores toString(i % 1000) two hundred thousand times, or walks a million gmatch matches, holds a
// thousand cells instead of making and freeing one per value. Strings are immutable while shared,
// so no script can tell a shared cell from its own copy.
#include <cstdint>
#include <cstring>

#include "script/values/value.h"

namespace sorrel {

// One table per thread, so finding a slot takes no lock; each slot is a cell the table holds a
// count of. Values handed out may travel to other threads and be dropped there: the cells' counts
// are atomic, and a listed cell never reaches zero while its table holds it. A slot is found by the text's hash alone; a different text there is
// replaced, so the table never grows and never searches.
struct ShortStringTable {
  // A power of two for the slot mask. Enough that the few thousand distinct short texts of a loop
  // (numbers, words, keys) rarely meet in one slot; the cells it keeps alive are at most this many
  // 48-byte blocks.
  static constexpr std::size_t kSlots = 4096;

  Variable::CellBase* slots[kSlots];
  // The closer has been made and will empty the table when the thread ends.
  bool armed;
  // The thread is ending: values made from now on get cells of their own.
  bool closed;

  // A short text as two words and its length: overlapping loads cover every byte, so equal keys
  // mean equal texts, and neither hashing nor comparing walks the text byte by byte.
  struct Key {
    std::uint64_t a;
    std::uint64_t b;
    std::size_t size;
    bool operator==(const Key&) const = default;
  };

  static Key keyOf(const std::string& text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    auto load = [](const char* q, std::size_t bytes) {
      std::uint64_t w = 0;
      std::memcpy(&w, q, bytes);
      return w;
    };
    if (n >= 8) return {load(p, 8), load(p + n - 8, 8), n};
    if (n >= 4) return {load(p, 4), load(p + n - 4, 4), n};
    if (n > 0) {
      const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
      return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0, n};
    }
    return {0, 0, 0};
  }

  static std::size_t slotOf(const Key& k) {
    std::uint64_t h = (k.a ^ (k.size << 56)) * 0x9E3779B97F4A7C15ull;
    h ^= k.b * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> 40) & (kSlots - 1);
  }

  void release() {
    closed = true;
    for (Variable::CellBase*& cell : slots) {
      if (cell && Variable::dropHolder(cell)) Variable::destroyCell(Variable::Kind::String, cell);
      cell = nullptr;
    }
  }
};

namespace {

constinit thread_local ShortStringTable shortStrings{};

// Gives the table's counts back when its thread ends, so no cell outlives every value.
struct ShortStringCloser {
  ~ShortStringCloser() { shortStrings.release(); }
};

}  // namespace

void Variable::holdShortString(const std::string& text) {
  ShortStringTable& table = shortStrings;
  if (table.closed) {
    holdCell<std::string>(Kind::String, text);
    return;
  }
  const ShortStringTable::Key key = ShortStringTable::keyOf(text);
  CellBase*& slot = table.slots[ShortStringTable::slotOf(key)];
  if (slot && ShortStringTable::keyOf(static_cast<const Cell<std::string>*>(slot)->item) == key) {
    holdMore(slot);
    kind_ = Kind::String;
    payload_.cell = slot;
    return;
  }
  if (!table.armed) {
    static thread_local ShortStringCloser closer;
    (void)closer;
    table.armed = true;
  }
  holdCell<std::string>(Kind::String, text);
  CellBase* replaced = slot;
  holdMore(payload_.cell);
  slot = payload_.cell;
  if (replaced && dropHolder(replaced)) destroyCell(Kind::String, replaced);
}

}  // namespace sorrel
