#pragma once
// Zero-filled memory mapped directly and asked for transparent huge pages. The first touch of
// a fresh 72 MB block then costs a few dozen page faults instead of about 18000, which also
// spares threads that touch a fresh block together from queueing in the kernel's fault path.
// A block of 16 MiB or more comes with its pages already there, cleared by the oneTBB pool's
// threads together (the caller is expected to write all of it).
#include <cstddef>

// bytes of fresh memory, or nullptr when the mapping fails.
void* VXMapLargeBlock(std::size_t bytes);
// Returns a block of VXMapLargeBlock with the length it was asked for.
void VXUnmapLargeBlock(void* block, std::size_t bytes);
