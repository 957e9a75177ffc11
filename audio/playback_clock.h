#pragma once
// The sound backend of this build: no device, only a playback clock per opened track. A caller sees a
// player whose position advances in real time while it plays. Handles are opaque; a value that was
// never opened, or is already closed, is refused by every function and never dereferenced.

#include <cstdint>

extern "C" {

void* OpenPCMTrack(const std::int16_t* samples, std::uint64_t sampleCount, std::uint32_t sampleRate,
                   std::uint16_t channels);
void* OpenMP3File(const char* path);
bool Play(void* handle, std::uint64_t offsetMs, bool loop);
std::uint64_t Stop(void* handle);
void StopAll();
void Close(void* handle);
std::uint64_t GetCurrentOffset(void* handle);

}
