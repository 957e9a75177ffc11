// Audio: sound tracks held by scripts as pointers, opened, synthesised, edited, saved and timed.
#include <cmath>
#include <unordered_set>

#include "audio/audio.h"
#include "common/saturating.h"
#include "engine/natives.h"
#include "platform/platform.h"

namespace sorrel {
namespace {

// Tracks opened or formed and not yet freed. A pointer a script hands back that is not listed
// here (freed, or never a track) counts as the null track, so it is never dereferenced.
std::unordered_set<audio::Track*>& liveTracks() {
  // The set is a function-local static, so it is built on first use.
  static std::unordered_set<audio::Track*> tracks;
  return tracks;
}

// Lists a new track and hands it to the script; null stays nil.
Variable listTrack(audio::Track* track) {
  // A failed open or form returns nil, and nothing is listed.
  if (track == nullptr) return noReturn();
  // If insert throws, for instance when out of memory, the track is closed before the exception
  // propagates.
  try {
    liveTracks().insert(track);
  } catch (...) {
    audio::close(track);  // unlisted, no script could ever free it
    throw;
  }
  return Variable(static_cast<void*>(track));
}

// A nil, freed or foreign pointer yields nullptr, and that null is what the audio:: call receives.
audio::Track* trackArg(const std::vector<Variable>& args, std::size_t index, const char* function,
                       const char* name) {
  return liveAudioTrack(pointerValue(requireArg(args, index, function), function, name));
}

// Positions above this come back as floats: script ints are 32-bit.
constexpr std::uint64_t kLargestIntPosition = 2147483647;

}  // namespace

// Only membership in the set is tested, so the pointer is never read here.
audio::Track* liveAudioTrack(void* pointer) {
  auto* track = static_cast<audio::Track*>(pointer);
  return liveTracks().count(track) != 0 ? track : nullptr;
}

Variable OpenAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.open";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "path");
  // Without a mixer the call returns nil and false without touching the file.
  if (!sd_has_mixer()) return returnValues({Variable(), Variable(false)});
  const Variable track = listTrack(audio::openFile(path.c_str()));
  // The second value is true exactly when a track was opened and listed.
  return returnValues({track, Variable(!track.isNil())});
}

Variable PlayAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.play";
  audio::Track* track = trackArg(args, 0, kName, "track");
  const bool loop = isTruthy(requireArg(args, 1, kName));
  std::uint64_t offset = 0;
  // The offset is optional only by count: a nil third argument fails as non-numeric. Zero,
  // negative and NaN values keep 0, because ms > 0 is false for each of them.
  if (args.size() > 2) {
    const double ms = numericValue(args[2], kName, "offset");
    if (ms > 0) offset = saturatingCast<std::uint64_t>(ms);
  }
  return Variable(audio::play(track, offset, loop));
}

Variable PauseAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.pause";
  const std::uint64_t position = audio::pause(trackArg(args, 0, kName, "track"));
  // A position up to the int32 maximum becomes an int; beyond that it becomes a float.
  if (position <= kLargestIntPosition) return Variable(static_cast<int>(position));
  return Variable(static_cast<float>(position));
}

Variable FreeAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.free";
  audio::Track* track = trackArg(args, 0, kName, "track");
  // Erasing before closing means a second free of the same pointer finds nothing and does nothing.
  if (track != nullptr) {
    liveTracks().erase(track);
    audio::close(track);
  }
  return noReturn();
}

Variable ClearAudio(const std::vector<Variable>&) {
  // liveTracks is left unchanged here.
  audio::clear();
  return noReturn();
}

Variable SaveAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.save";
  const audio::Track* track = trackArg(args, 0, kName, "track");
  const std::string path = stringValue(requireArg(args, 1, kName), kName, "path");
  return Variable(audio::save(track, path.c_str()));
}

Variable FormAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.form";
  const std::int32_t frequency = integerValue(requireArg(args, 0, kName), kName, "frequency");
  const std::int32_t lengthMs = integerValue(requireArg(args, 1, kName), kName, "lengthMS");
  const std::string shape = stringValue(requireArg(args, 2, kName), kName, "shape");
  const std::string side = stringValue(requireArg(args, 3, kName), kName, "side");
  // The numbers are checked after all four arguments are read, so a wrong type in any argument
  // fails first.
  if (frequency < 0) bindingError(kName, "frequency must be 0 or greater");
  if (lengthMs < 0) bindingError(kName, "lengthMS must be 0 or greater");
  if (shape != "square" && shape != "sine" && shape != "saw")
    bindingError(kName, "shape must be square, sine, or saw");
  if (side != "left" && side != "right" && side != "both")
    bindingError(kName, "side must be left, right, or both");
  // Formed tracks are listed just like opened ones, so Audio.free accepts them.
  return listTrack(audio::form(frequency, lengthMs, shape.c_str(), side.c_str()));
}

Variable AddAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.add";
  audio::Track* target = trackArg(args, 0, kName, "targetTrack");
  const audio::Track* source = trackArg(args, 1, kName, "sourceTrack");
  const std::int32_t offsetMs = integerValue(requireArg(args, 2, kName), kName, "offsetMS");
  if (offsetMs < 0) bindingError(kName, "offsetMS must be 0 or greater");
  return Variable(audio::add(target, source, offsetMs));
}

Variable TrimAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.trim";
  audio::Track* track = trackArg(args, 0, kName, "track");
  const std::int32_t startMs = integerValue(requireArg(args, 1, kName), kName, "startOffsetMS");
  const std::int32_t endMs = integerValue(requireArg(args, 2, kName), kName, "endOffsetMS");
  // Equal start and end offsets pass both checks.
  if (startMs < 0 || endMs < 0) bindingError(kName, "offsets must be 0 or greater");
  if (endMs < startMs)
    bindingError(kName, "endOffsetMS must be greater than or equal to startOffsetMS");
  return Variable(audio::trim(track, startMs, endMs));
}

namespace {

// The factor is always argument 1, right after the track.
double factorArg(const std::vector<Variable>& args, const char* function) {
  const double factor = numericValue(requireArg(args, 1, function), function, "factor");
  if (!std::isfinite(factor) || factor <= 0) bindingError(function, "factor must be greater than 0");
  return factor;
}

}  // namespace

Variable PitchAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.pitch";
  audio::Track* track = trackArg(args, 0, kName, "track");
  return Variable(audio::pitch(track, factorArg(args, kName)));
}

Variable SpeedAudio(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.speed";
  audio::Track* track = trackArg(args, 0, kName, "track");
  return Variable(audio::speed(track, factorArg(args, kName)));
}

// No key repeats here, so every entry reaches the module table.
std::vector<ModuleEntry> audioModuleEntries() {
  return {
      {"open", OpenAudio},   {"play", PlayAudio},   {"pause", PauseAudio},
      {"free", FreeAudio},   {"clear", ClearAudio}, {"save", SaveAudio},
      {"form", FormAudio},   {"add", AddAudio},     {"trim", TrimAudio},
      {"pitch", PitchAudio}, {"speed", SpeedAudio}, {"findFrequency", FindAudioFrequency},
  };
}

}  // namespace sorrel
