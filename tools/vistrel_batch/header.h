#pragma once
// A quick look at an image file's header for its size, without decoding it: enough to plan
// how many files fit in memory at once. Knows PNG and JPEG (the common cases).
#include <string>

namespace vxbatch {

// Width and height from the header; false when the file is of another kind or unreadable.
bool PeekImageSize(const std::string& fileName, int& width, int& height);

}  // namespace vxbatch
