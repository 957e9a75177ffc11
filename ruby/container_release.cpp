// The release queue that frees nested shared containers without deep recursion.
#include "ruby/container_release.h"

#include <vector>

namespace sorrel::ruby {
namespace {

// Containers whose release was requested while another release was running; the outermost
// release frees them one by one, so freeing nests at most one level deep.
struct ReleaseQueue {
  std::vector<RubyArray*> arrays;
  std::vector<RubyMap*> maps;
};

// The queue of the release running on this thread, null when none runs. The queue itself lives on
// the outermost release's stack: a thread_local queue object would be destroyed at thread exit
// before the static interpreters that still hold containers.
thread_local ReleaseQueue* activeQueue = nullptr;

void drain(ReleaseQueue& q) {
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
}

template <class Container>
void release(Container* container, std::vector<Container*> ReleaseQueue::*pending) {
  if (activeQueue != nullptr) {
    (activeQueue->*pending).push_back(container);
    return;
  }
  ReleaseQueue q;
  activeQueue = &q;
  delete container;
  drain(q);
  activeQueue = nullptr;
}

struct ArrayRelease {
  void operator()(RubyArray* a) const { release(a, &ReleaseQueue::arrays); }
};

struct MapRelease {
  void operator()(RubyMap* m) const { release(m, &ReleaseQueue::maps); }
};

}  // namespace

std::shared_ptr<RubyArray> newSharedArray(RubyArray elements) {
  return std::shared_ptr<RubyArray>(new RubyArray(std::move(elements)), ArrayRelease{});
}

std::shared_ptr<RubyMap> newSharedMap(RubyMap entries) {
  return std::shared_ptr<RubyMap>(new RubyMap(std::move(entries)), MapRelease{});
}

}  // namespace sorrel::ruby
