// Short texts share their cells, as an interning interpreter shares its short strings: a loop that
// stores toString(i % 1000) two hundred thousand times, or walks a million gmatch matches, holds a
// thousand cells instead of making and freeing one per value. Strings are immutable while shared,
// so no script can tell a shared cell from its own copy.
#include <cstdint>

#include "script/value.h"

namespace sorrel {

// One table per thread (script values never leave the thread that made them), each slot a cell the
// table holds a count of. A slot is found by the text's hash alone; a different text there is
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

  static std::size_t slotOf(const std::string& text) {
    // FNV-1a over at most kMaxSharedTextBytes bytes.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 32)) & (kSlots - 1);
  }

  void release() {
    closed = true;
    for (Variable::CellBase*& cell : slots) {
      if (cell && --cell->holders == 0) Variable::destroyCell(Variable::Kind::String, cell);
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
  CellBase*& slot = table.slots[ShortStringTable::slotOf(text)];
  if (slot && static_cast<const Cell<std::string>*>(slot)->item == text) {
    ++slot->holders;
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
  ++payload_.cell->holders;
  slot = payload_.cell;
  if (replaced && --replaced->holders == 0) destroyCell(Kind::String, replaced);
}

}  // namespace sorrel
