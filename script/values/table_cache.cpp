// Table iteration order: keys sorted as byte strings, cached per table with its numeric length
// until the table's key set changes, which the table counts itself (VariableTable::keyVersion).
#include <algorithm>
#include <cstdint>

#include "common/number_text.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Dead tables leave entries behind; below this many entries they are not worth a scan.
constexpr std::size_t kTableCachePruneMinEntries = 255;
// Scan for dead entries only on every this-many-th cache access, so the cost is amortised.
constexpr std::size_t kTableCachePruneInterval = 64;
// After a scan, the next waits until the cache has grown to this many times the entries that
// survived it. Entries of live tables survive every scan, so without this a script holding many
// keyed tables would rescan them all every few writes; with it a scan of n entries comes only
// after some n / 2 new ones, and the upkeep per write stays flat however many tables are alive.
constexpr std::size_t kTableCachePruneGrowth = 2;
// A table of at most this many keys is measured by looking its keys 1, 2, ... up, never through
// the cache: a few lookups in a table just touched cost less than a cache entry, and most tables
// are small, so they make no entries and the cache stays the size of the few big or walked ones.
constexpr std::size_t kTableDirectLengthMaxKeys = 8;

bool hasIntegerKey(const VariableTable& table, std::int64_t n) {
  return table.find(formatInteger(n)) != table.end();
}

std::int32_t unbrokenRunLength(const VariableTable& table) {
  std::int64_t n = 0;
  while (n < INT32_MAX && hasIntegerKey(table, n + 1)) ++n;
  return static_cast<std::int32_t>(n);
}

// The entry for a live table; one left by a dead table at the same address is reset first.
SorrelScript::TableCacheEntry& liveEntry(
    std::unordered_map<const VariableTable*, SorrelScript::TableCacheEntry>& cache,
    const TablePtr& table) {
  SorrelScript::TableCacheEntry& entry = cache[table.get()];
  if (entry.owner.expired()) {
    entry = SorrelScript::TableCacheEntry{};
    entry.owner = table;
  }
  return entry;
}

}  // namespace

// The table's own writes already raise its key count; this raises it by hand, so every
// interpreter's cached orders and length of it are made again.
void SorrelScript::markTableMutated(const TablePtr& table) {
  if (!table) return;
  maybePruneDeadTableCacheEntries();
  table->noteKeysChanged();
}

// A table without an entry has nothing cached here that a length could be kept for, so writes
// make no entries, and a script that only stores keys keeps the cache empty.
void SorrelScript::markTableKeyAdded(const TablePtr& table, const std::string& keyText) {
  if (!table) return;
  maybePruneDeadTableCacheEntries();
  if (tableCache.find(table.get()) == tableCache.end()) return;
  TableCacheEntry& entry = liveEntry(tableCache, table);
  // The length carries over only when the add is the one change since it was measured; a key
  // another interpreter or the host added meanwhile leaves it to a recount.
  const std::uint64_t version = table->keyVersion();
  if (entry.numericLengthVersion == kNeverBuilt || entry.numericLengthVersion + 1 != version) {
    return;
  }
  // A new key other than length + 1 leaves the unbroken run 1, 2, ... as it was.
  std::int64_t n = entry.numericLength;
  if (keyText == formatInteger(n + 1)) {
    ++n;
    while (n < INT32_MAX && hasIntegerKey(*table, n + 1)) ++n;
    entry.numericLength = static_cast<std::int32_t>(n);
  }
  entry.numericLengthVersion = version;
}

void SorrelScript::markTableSequenceChanged(const TablePtr& table, std::int64_t length) {
  if (!table) return;
  maybePruneDeadTableCacheEntries();
  if (table->size() <= kTableDirectLengthMaxKeys &&
      tableCache.find(table.get()) == tableCache.end()) {
    return;
  }
  TableCacheEntry& entry = liveEntry(tableCache, table);
  // An insert may close the gap before a run that began past the old end.
  while (length < INT32_MAX && hasIntegerKey(*table, length + 1)) ++length;
  entry.numericLength = static_cast<std::int32_t>(length);
  entry.numericLengthVersion = table->keyVersion();
}

const std::vector<std::string>& SorrelScript::getSortedTableKeys(const TablePtr& table) const {
  static const std::vector<std::string> kEmptyKeys;
  if (!table) return kEmptyKeys;
  maybePruneDeadTableCacheEntries();
  TableCacheEntry& live = liveEntry(tableCache, table);
  TableKeyOrders& entry = live.keyOrders();
  const std::uint64_t version = table->keyVersion();
  if (entry.sortedVersion != version) {
    entry.sortedKeys.clear();
    entry.sortedKeyValues.clear();
    entry.sortedKeys.reserve(table->size());
    for (const auto& kv : *table) entry.sortedKeys.push_back(kv.first);
    std::sort(entry.sortedKeys.begin(), entry.sortedKeys.end());
    entry.sortedKeyValues.reserve(entry.sortedKeys.size());
    for (const std::string& key : entry.sortedKeys) {
      entry.sortedKeyValues.push_back(makeTableKeyVariable(key));
    }
    entry.sortedVersion = version;
  }
  return entry.sortedKeys;
}

const std::vector<Variable>& SorrelScript::getSortedTableKeyValues(const TablePtr& table) const {
  static const std::vector<Variable> kEmptyValues;
  if (!table) return kEmptyValues;
  getSortedTableKeys(table);
  return tableCache.at(table.get()).orders->sortedKeyValues;
}

const std::vector<std::string>& SorrelScript::getIterationTableKeys(const TablePtr& table) const {
  static const std::vector<std::string> kEmptyKeys;
  if (!table) return kEmptyKeys;
  maybePruneDeadTableCacheEntries();
  TableCacheEntry& live = liveEntry(tableCache, table);
  TableKeyOrders& entry = live.keyOrders();
  const std::uint64_t version = table->keyVersion();
  if (entry.iterationVersion != version) {
    entry.iterationKeys.clear();
    entry.iterationKeyValues.clear();
    entry.iterationKeyIndex.clear();
    entry.iterationKeys.reserve(table->size());
    for (const auto& kv : *table) entry.iterationKeys.push_back(kv.first);
    std::sort(entry.iterationKeys.begin(), entry.iterationKeys.end());
    entry.iterationKeyValues.reserve(entry.iterationKeys.size());
    entry.iterationKeyIndex.reserve(entry.iterationKeys.size());
    for (std::size_t i = 0; i < entry.iterationKeys.size(); ++i) {
      entry.iterationKeyValues.push_back(makeTableKeyVariable(entry.iterationKeys[i]));
      entry.iterationKeyIndex.emplace(entry.iterationKeys[i], i);
    }
    entry.iterationVersion = version;
  }
  return entry.iterationKeys;
}

const std::vector<Variable>& SorrelScript::getIterationTableKeyValues(
    const TablePtr& table) const {
  static const std::vector<Variable> kEmptyValues;
  if (!table) return kEmptyValues;
  getIterationTableKeys(table);
  return tableCache.at(table.get()).orders->iterationKeyValues;
}

const std::unordered_map<std::string, std::size_t>& SorrelScript::getIterationTableKeyIndex(
    const TablePtr& table) const {
  static const std::unordered_map<std::string, std::size_t> kEmptyIndex;
  if (!table) return kEmptyIndex;
  getIterationTableKeys(table);
  return tableCache.at(table.get()).orders->iterationKeyIndex;
}

std::int32_t SorrelScript::numericTableLength(const TablePtr& table) const {
  if (!table) return 0;
  // An entry such a table may still have is kept right by the writes, so passing it by is safe.
  if (table->size() <= kTableDirectLengthMaxKeys) return unbrokenRunLength(*table);
  maybePruneDeadTableCacheEntries();
  TableCacheEntry& entry = liveEntry(tableCache, table);
  const std::uint64_t version = table->keyVersion();
  if (entry.numericLengthVersion != version) {
    entry.numericLength = unbrokenRunLength(*table);
    entry.numericLengthVersion = version;
  }
  return entry.numericLength;
}

void SorrelScript::pruneDeadTableCacheEntries() const {
  for (auto it = tableCache.begin(); it != tableCache.end();) {
    if (it->second.owner.expired()) {
      it = tableCache.erase(it);
    } else {
      ++it;
    }
  }
  tableCachePruneSize = tableCache.size() * kTableCachePruneGrowth;
}

void SorrelScript::maybePruneDeadTableCacheEntries() const {
  ++tableCachePruneCounter;
  if (tableCache.size() > std::max(kTableCachePruneMinEntries, tableCachePruneSize) &&
      tableCachePruneCounter % kTableCachePruneInterval == 0) {
    pruneDeadTableCacheEntries();
  }
}

}  // namespace sorrel
