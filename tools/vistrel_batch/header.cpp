/*
 * Reads at most the first 256 KiB of a regular file and takes the image size from those bytes, at
 * fixed offsets for PNG or by walking the segments up to the frame header for JPEG. Offsets are
 * checked against the number of bytes read, and a file that does not fit either layout gives
 * false.
 */
#include "tools/vistrel_batch/header.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace vxbatch {
namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t BigEndian16(const unsigned char* p) { return std::uint16_t(p[0] << 8 | p[1]); }

}  // namespace

bool PeekImageSize(const std::string& fileName, int& width, int& height) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return false;  // opening a pipe could block
  std::ifstream f(fileName, std::ios::binary);
  if (!f) return false;
  // The JPEG frame header follows the application segments; EXIF thumbnails can make those
  // long, so look through the first 256 KiB.
  std::vector<unsigned char> buf(256 * 1024);
  f.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
  // A file shorter than the buffer sets failbit, so this count bounds the parsing, not the stream
  // state.
  const std::size_t n = std::size_t(f.gcount());

  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the signature (8), chunk length and type (4 + 4), width and height (4 + 4).
  if (n >= 24 && std::memcmp(buf.data(), kPng, 8) == 0 && std::memcmp(buf.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = BigEndian32(buf.data() + 16), h = BigEndian32(buf.data() + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    width = int(w);
    height = int(h);
    return true;
  }
  if (n >= 4 && buf[0] == 0xFF && buf[1] == 0xD8) {
    std::size_t pos = 2;
    while (pos + 4 <= n) {
      if (buf[pos] != 0xFF) return false;
      const unsigned char marker = buf[pos + 1];
      if (marker == 0xFF) { ++pos; continue; }  // fill byte
      // These markers stand alone, with no length field to skip by.
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { pos += 2; continue; }
      const std::size_t len = BigEndian16(buf.data() + pos + 2);
      if (len < 2) return false;
      const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        if (pos + 9 > n) return false;
        height = BigEndian16(buf.data() + pos + 5);
        width = BigEndian16(buf.data() + pos + 7);
        return width > 0 && height > 0;
      }
      if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
      // The length counts its own two bytes but not the marker: from 2, a length of 16 leads to
      // 20.
      pos += 2 + len;
    }
  }
  return false;
}

}  // namespace vxbatch
