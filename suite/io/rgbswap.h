#pragma once
// Three-byte pixels with their first and third byte exchanged (RGB <-> BGR) on the way from one
// buffer to another: the file order of PPM, TIFF and PNG colour beside the bitmap's blue, green,
// red.
#include <cstddef>
#include <cstdint>

// Copies n pixels from src to dst, each with its first and third byte swapped. src and dst may
// be the same buffer (in place), but must not overlap otherwise.
void VXCopySwapRedBlue(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);
