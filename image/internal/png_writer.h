#pragma once
// Building blocks of the RGBA8 PNG writer: per-row filter choice and a zlib stream of stored blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sd::png {

// Both append to the file being built in memory; the writer stores it in one piece once complete.
bool write_chunk(std::vector<std::uint8_t>& file, const char* type, const std::uint8_t* data, std::size_t length);
bool stream_idat_chunks(std::vector<std::uint8_t>& file, const std::uint8_t* rgba, int width, int height);
bool build_filtered_rgba8_stream(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out);
std::uint32_t choose_filter_rgba8(const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_bytes);
inline std::uint32_t filter_cost(std::uint8_t byte) { return byte < 128 ? byte : 256u - byte; }
void encode_filtered_rgba8_row(std::uint32_t filter_type, const std::uint8_t* row, const std::uint8_t* prior,
                               std::size_t row_bytes, std::uint8_t* out);
bool build_stored_zlib_stream(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);

}  // namespace sd::png
