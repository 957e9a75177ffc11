#pragma once
// The containers on the path from the outermost value to the one a walk is visiting. Walks over
// nested arrays and maps (display, equality) keep their own stack instead of recursing, so a chain
// a million deep is an ordinary value; meeting a container that is already on the path is what
// tells a real cycle from mere depth.

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace sorrel::ruby {

// Paths of real values are a few levels long and searched directly; entries past this depth also
// go into a hash set, so a walk down a deep chain stays linear instead of quadratic.
constexpr std::size_t kDirectPathEntries = 16;

template <typename Key, typename Hash>
class ContainerPath {
 public:
  bool contains(const Key& key) const {
    const auto direct = entries_.begin() +
                        static_cast<std::ptrdiff_t>(std::min(entries_.size(), kDirectPathEntries));
    return std::find(entries_.begin(), direct, key) != direct || deep_.count(key) != 0;
  }
  // The key must not be on the path already (callers test contains first).
  void push(const Key& key) {
    if (entries_.size() >= kDirectPathEntries) deep_.insert(key);
    entries_.push_back(key);
  }
  void pop() {
    if (entries_.size() > kDirectPathEntries) deep_.erase(entries_.back());
    entries_.pop_back();
  }

 private:
  std::vector<Key> entries_;
  std::unordered_set<Key, Hash> deep_;
};

}  // namespace sorrel::ruby
