// The release queue that frees nested shared containers without deep recursion.
#include "ruby/container_release.h"

#include <vector>

namespace sorrel::ruby {
namespace {

// Containers whose release was requested while another release was running; the outermost
// release frees them one by one, so freeing nests at most one level deep.
struct ReleaseQueue {
  std::vector<RubyArrayBox*> arrays;
  std::vector<RubyMapBox*> maps;
};

// The queue of the release running on this thread, null when none runs. The queue itself lives on
// the outermost release's stack: a thread_local queue object would be destroyed at thread exit
// before the static interpreters that still hold containers.
thread_local ReleaseQueue* activeQueue = nullptr;

void drain(ReleaseQueue& q) {
  while (!q.arrays.empty() || !q.maps.empty()) {
    if (!q.arrays.empty()) {
      RubyArrayBox* a = q.arrays.back();
      q.arrays.pop_back();
      delete a;
    } else {
      RubyMapBox* m = q.maps.back();
      q.maps.pop_back();
      delete m;
    }
  }
}

template <class Container>
void release(Container* container, std::vector<Container*> ReleaseQueue::*pending) noexcept {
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

}  // namespace

// A queued box waits with its count at zero; nothing can reach it any more, so it is freed later.
void releaseArrayBox(RubyArrayBox* box) noexcept { release(box, &ReleaseQueue::arrays); }

void releaseMapBox(RubyMapBox* box) noexcept { release(box, &ReleaseQueue::maps); }

}  // namespace sorrel::ruby
