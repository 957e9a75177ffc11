// The model file: one text line per context, "context|next:count,next:count", nothing escaped.
#include <charconv>
#include <limits>

#include "ai/markov_model.h"
#include "common/file_reading.h"
#include "common/file_writing.h"

namespace sorrel {
namespace {

// Empty text passes, but readPiece has already refused an empty count; any sign, space or other
// non-digit makes the piece skipped, so "-5" is dropped rather than read as a number.
bool allDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// OutOfRange ends the whole load with CountOutOfRange; Skipped only drops that one piece and the
// line goes on.
enum class PieceResult : std::uint8_t { Stored, Skipped, OutOfRange };

// One "next:count" piece of a line; pieces that do not read as one are skipped.
PieceResult readPiece(std::string_view piece, AIModelRow*& row, AIModel& model,
                      std::string_view context) {
  const std::size_t colon = piece.find(':');
  // A colon at 0 leaves an empty next character and a colon at the end an empty count; both are
  // skipped.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == piece.size())
    return PieceResult::Skipped;
  const std::string_view countText = piece.substr(colon + 1);
  if (!allDigits(countText)) return PieceResult::Skipped;
  std::int32_t count = 0;
  const auto [end, error] =
      std::from_chars(countText.data(), countText.data() + countText.size(), count);
  // Only a run of digits too large for 32 bits lands here, for example "3000000000", and it fails
  // the whole file rather than being skipped.
  if (error == std::errc::result_out_of_range) return PieceResult::OutOfRange;
  if (error != std::errc() || end != countText.data() + countText.size())
    return PieceResult::Skipped;
  // The row is made only when a piece is stored, so a line whose pieces all skip adds no context;
  // a second line with the same context reuses and merges into the existing row.
  if (row == nullptr) row = &model[std::string(context)];
  (*row)[std::string(piece.substr(0, colon))] = count;
  return PieceResult::Stored;
}

}  // namespace

bool aiReadFile(const std::string& path, std::string& text) {
  std::string out;
  // Reads into a local string so that on failure the caller's text is left as it was.
  if (!readWholeFile(path, out)) return false;
  text = std::move(out);
  return true;
}

bool aiWriteFile(const std::string& path, const std::string& text) {
  return writeWholeFile(path, text.data(), text.size());
}

bool aiSaveModelToPath(const AIModel& model, const std::string& path) {
  std::string text;
  // Sixteen bytes hold any int32 in decimal (at most eleven characters with a sign), so to_chars
  // cannot run out of room.
  char digits[16];
  bool firstLine = true;
  for (const auto& [context, row] : model) {
    // Lines are joined with '\n' and the last one gets no trailing newline; the loader reads
    // either form.
    if (!firstLine) text += '\n';
    firstLine = false;
    text += context;
    text += '|';
    bool firstEntry = true;
    for (const auto& [next, count] : row) {
      if (!firstEntry) text += ',';
      firstEntry = false;
      text += next;
      text += ':';
      const auto result = std::to_chars(digits, digits + sizeof digits, count);
      text.append(digits, result.ptr);
    }
  }
  return aiWriteFile(path, text);
}

AIModelLoad aiLoadModelFromPath(AIModel& model, const std::string& path) {
  std::string text;
  if (!aiReadFile(path, text)) return AIModelLoad::CannotOpen;
  // Rows go into a fresh model, so a failed load leaves the caller's model as it was.
  AIModel loaded;
  const std::string_view all(text);
  std::size_t lineStart = 0;
  while (lineStart < all.size()) {
    std::size_t lineEnd = all.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = all.size();
    const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    const std::size_t bar = line.find('|');
    // Skipped: lines with no '|', an empty context, or nothing after the bar.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == line.size()) continue;
    const std::string_view context = line.substr(0, bar);
    AIModelRow* row = nullptr;
    std::size_t pieceStart = bar + 1;
    // The comparison uses <= so the piece after the last comma is still read; once pieceEnd
    // reaches the line's end, pieceStart passes it and the loop stops.
    while (pieceStart <= line.size()) {
      std::size_t pieceEnd = line.find(',', pieceStart);
      if (pieceEnd == std::string_view::npos) pieceEnd = line.size();
      const std::string_view piece = line.substr(pieceStart, pieceEnd - pieceStart);
      pieceStart = pieceEnd + 1;
      if (piece.empty()) continue;
      if (readPiece(piece, row, loaded, context) == PieceResult::OutOfRange)
        return AIModelLoad::CountOutOfRange;
    }
  }
  // Reached only after every line has parsed, so the caller's model changes in a single move.
  model = std::move(loaded);
  return AIModelLoad::Loaded;
}

}  // namespace sorrel
