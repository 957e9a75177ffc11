#pragma once
// The character model of the AI module: an order-k Markov chain over bytes. Training counts which
// byte follows every run of k bytes; generation walks the chain with weighted random choices; the
// model file stores the counts as text. Plain C++: scripts reach it through the AI natives.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/text_limits.h"

namespace sorrel {

// Context (k bytes) -> next character (one byte as a string) -> count. Both maps iterate in their
// own order; nothing sorts.
using AIModelRow = std::unordered_map<std::string, std::int32_t>;
using AIModel = std::unordered_map<std::string, AIModelRow>;

// What scripts have always read when a count in a model file does not fit 32 bits.
constexpr const char* kModelCountOutOfRangeMessage = "stoi";

// A count made up of digits that does not fit 32 bits is told apart from a file that cannot be
// read: it fails the load with its own message.
enum class AIModelLoad : std::uint8_t { Loaded, CannotOpen, CountOutOfRange };

// Per-thread generator seeded once from the platform's random device.
// 1 when n < 1, else uniform in [1, n].
std::int32_t aiRandomInt(std::int32_t n);
// Uniform in [0, 1).
double aiRandomDouble();

// Adds 1 to model[context][next], making the row and entry as needed; the count stops at the
// largest int32.
std::int32_t& aiModelIncrement(AIModel& model, const std::string& context, const std::string& next);
// k below 0 counts as 0. The text wraps around by k bytes so its last bytes get successors too.
AIModel aiTrainModel(const std::string& text, std::int32_t k);
// Up to genLength characters after the input (or after a random context without one); stops at a
// context without successors, or at a pick equal to the escape text when hasEscape. A negative k
// with useInput throws std::out_of_range; output that would pass maxBytes throws
// std::runtime_error with the message below.
inline constexpr const char* kGeneratedTextTooLargeMessage = "generated text would be too large";
std::string aiGenerateTextImpl(bool useInput, const std::string& input, const AIModel& model,
                               std::int32_t genLength, bool hasEscape, const std::string& escape,
                               std::int32_t k, std::size_t maxBytes = kMaxBuiltStringBytes);

// The whole file as raw bytes; false when it cannot be opened or read.
bool aiReadFile(const std::string& path, std::string& text);
// Creates or truncates the file; false when it cannot be opened or the bytes do not all reach it.
bool aiWriteFile(const std::string& path, const std::string& text);
// One line per context: the context, "|", then "next:count" entries joined by ",". No escaping.
bool aiSaveModelToPath(const AIModel& model, const std::string& path);
// Replaces the model with the file's rows; on any failure the model keeps its old contents.
AIModelLoad aiLoadModelFromPath(AIModel& model, const std::string& path);

}  // namespace sorrel
