#pragma once
// The renderer's own raw image file (".vmg"): the record's sides, pixels and reflection map byte
// for byte, little-endian 64-bit sides, no signature. A file is one only by its name.

#include "render/velvo_image.h"

namespace sorrel {

// True when the path is at least 4 characters and ends in exactly ".vmg".
bool hasVMGExtension(const char* path);

// False for a null or malformed image, a wrong name, or any failed write. The file is written
// beside the target under a temporary name and renamed over it only when complete, so a failed
// save leaves the previous file as it was.
bool saveVelvoImage(const VelvoImage* image, const char* path);

// A new listed image, or null for a wrong name, an unreadable or short file, or sides that do not
// describe the bytes present.
VelvoImage* loadVelvoImage(const char* path);

}  // namespace sorrel
