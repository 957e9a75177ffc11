// Handle table and clock arithmetic of the sound backend.

#include "audio/playback_clock.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "common/file_reading.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct DedavozuAudioHandle {
  std::string path;                // file given to OpenMP3File; empty for PCM tracks
  std::uint32_t sampleRate = 0;    // Hz; 0 for file handles
  std::uint16_t channels = 0;      // 0 for file handles
  std::uint64_t sampleCount = 0;   // interleaved samples over all channels; 0 for file handles
  bool playing = false;            // the clock is running
  bool loop = false;               // kept for callers; the clock never wraps
  std::uint64_t offsetMs = 0;      // position at the last Play or Stop
  SteadyClock::time_point startedAt{};  // when the last Play happened
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<void*, std::unique_ptr<DedavozuAudioHandle>> handles;
};

// Never destroyed: tracks still open at exit may close their handles from other static destructors.
HandleTable& table() {
  static HandleTable* instance = new HandleTable;
  return *instance;
}

// Caller holds the table's mutex. Null for a value that is not a key: it is never dereferenced.
DedavozuAudioHandle* lookup(void* handle) {
  auto& handles = table().handles;
  const auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second.get();
}

std::uint64_t currentOffsetMs(const DedavozuAudioHandle* h) {
  if (h == nullptr) return 0;
  if (!h->playing) return h->offsetMs;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - h->startedAt);
  return h->offsetMs + static_cast<std::uint64_t>(elapsed.count());
}

// Caller holds the table's mutex. Null when memory runs out: callers see a failed open, never a throw.
void* enter(std::unique_ptr<DedavozuAudioHandle> h) {
  if (h == nullptr) return nullptr;
  void* key = h.get();
  try {
    table().handles.emplace(key, std::move(h));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return key;
}

}  // namespace

extern "C" {

void* OpenPCMTrack(const std::int16_t* samples, std::uint64_t sampleCount, std::uint32_t sampleRate,
                   std::uint16_t channels) {
  if (samples == nullptr || sampleCount == 0 || sampleRate == 0 || channels == 0 ||
      sampleCount % channels != 0)
    return nullptr;
  std::unique_ptr<DedavozuAudioHandle> h(new (std::nothrow) DedavozuAudioHandle);
  if (h == nullptr) return nullptr;
  h->sampleRate = sampleRate;
  h->channels = channels;
  h->sampleCount = sampleCount;
  std::lock_guard lock(table().mutex);
  return enter(std::move(h));
}

void* OpenMP3File(const char* path) {
  if (path == nullptr) return nullptr;
  // Played later from the path; reading it once now refuses what could never play (a directory, a
  // FIFO that would block, a device that never ends, a file that fails to read).
  std::vector<std::uint8_t> bytes;
  if (!sorrel::readWholeFile(path, bytes)) return nullptr;
  std::unique_ptr<DedavozuAudioHandle> h(new (std::nothrow) DedavozuAudioHandle);
  if (h == nullptr) return nullptr;
  try {
    h->path = path;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::lock_guard lock(table().mutex);
  return enter(std::move(h));
}

bool Play(void* handle, std::uint64_t offsetMs, bool loop) {
  std::lock_guard lock(table().mutex);
  DedavozuAudioHandle* h = lookup(handle);
  if (h == nullptr) return false;
  h->offsetMs = offsetMs;
  h->loop = loop;
  h->playing = true;
  h->startedAt = SteadyClock::now();
  return true;
}

std::uint64_t Stop(void* handle) {
  std::lock_guard lock(table().mutex);
  DedavozuAudioHandle* h = lookup(handle);
  if (h == nullptr) return 0;
  h->offsetMs = currentOffsetMs(h);
  h->playing = false;
  return h->offsetMs;
}

void StopAll() {
  std::lock_guard lock(table().mutex);
  for (auto& entry : table().handles) {
    DedavozuAudioHandle* h = entry.second.get();
    h->offsetMs = currentOffsetMs(h);
    h->playing = false;
  }
}

void Close(void* handle) {
  std::lock_guard lock(table().mutex);
  table().handles.erase(handle);
}

std::uint64_t GetCurrentOffset(void* handle) {
  std::lock_guard lock(table().mutex);
  return currentOffsetMs(lookup(handle));
}

}  // extern "C"
