#pragma once
// Path routines of script loading: how a name a script gives becomes a file on disk.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorrel {

// False for an empty path; else whether stat succeeds (a file or a directory).
bool pathExists(const std::string& path);
// The text before the last "/", empty when there is none.
std::string pathDirectory(const std::string& path);
std::string joinPath(std::string_view base, std::string_view relative);
// The prefix up to and including the first "/Resources" component, empty when there is none.
std::string findResourcesRoot(std::string_view path);
bool getFileCacheStamp(const std::string& path, std::uint64_t& size, std::int64_t& seconds,
                       std::int64_t& nanoseconds);

}  // namespace sorrel
