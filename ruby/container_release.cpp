// The release queue that frees nested shared containers without deep recursion.
#include "ruby/container_release.h"

#include <vector>

namespace sorrel::ruby {
namespace {

// Containers whose release was requested while another release was running; the outermost
// release frees them one by one, so freeing nests at most one level deep.
struct ReleaseQueue {
  bool draining = false;
  std::vector<RubyArray*> arrays;
  std::vector<RubyMap*> maps;
};

ReleaseQueue& queue() {
  thread_local ReleaseQueue q;
  return q;
}

void drain(ReleaseQueue& q) {
  q.draining = true;
  while (!q.arrays.empty() || !q.maps.empty()) {
    if (!q.arrays.empty()) {
      RubyArray* a = q.arrays.back();
      q.arrays.pop_back();
      delete a;
    } else {
      RubyMap* m = q.maps.back();
      q.maps.pop_back();
      delete m;
    }
  }
  q.draining = false;
}

struct ArrayRelease {
  void operator()(RubyArray* a) const {
    ReleaseQueue& q = queue();
    q.arrays.push_back(a);
    if (!q.draining) drain(q);
  }
};

struct MapRelease {
  void operator()(RubyMap* m) const {
    ReleaseQueue& q = queue();
    q.maps.push_back(m);
    if (!q.draining) drain(q);
  }
};

}  // namespace

std::shared_ptr<RubyArray> newSharedArray(RubyArray elements) {
  return std::shared_ptr<RubyArray>(new RubyArray(std::move(elements)), ArrayRelease{});
}

std::shared_ptr<RubyMap> newSharedMap(RubyMap entries) {
  return std::shared_ptr<RubyMap>(new RubyMap(std::move(entries)), MapRelease{});
}

}  // namespace sorrel::ruby
