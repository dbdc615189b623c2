/*
 * Turns an EXIF block into one flat list of entries. ReadExifEntries checks the prefix and the
 * TIFF header, walks the first directory, and then the EXIF directory if the first one pointed to
 * it. Offsets count from the TIFF header, six bytes into the block. An entry with a bad type or
 * offset is skipped, while a directory cut short ends its walk and keeps the entries already read.
 */
#include "suite/io/exiftags.h"

#include <cstring>

namespace {

struct TReader {
  const std::uint8_t* t;
  std::size_t size;
  bool le;
  std::uint32_t U16(std::size_t at) const {
    return at + 2 > size ? 0 : le ? std::uint32_t(t[at] | t[at + 1] << 8) : std::uint32_t(t[at] << 8 | t[at + 1]);
  }
  std::uint32_t U32(std::size_t at) const { return le ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2); }
};

// Bytes per value, indexed by TIFF field type; the type check in ReadDirectory keeps the index
// within 1 to 12.
constexpr int kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

void ReadDirectory(const TReader& r, std::size_t at, bool exifIFD, std::vector<TExifEntry>& out, std::size_t& exifAt) {
  if (at < 8 || at + 2 > r.size) return;
  const std::size_t count = r.U16(at);
  for (std::size_t i = 0; i < count && i < 512; ++i) {
    const std::size_t e = at + 2 + 12 * i;
    if (e + 12 > r.size) return;
    TExifEntry entry;
    entry.exifIFD = exifIFD;
    entry.tag = std::uint16_t(r.U16(e));
    entry.type = std::uint16_t(r.U16(e + 2));
    const std::uint64_t n = r.U32(e + 4);
    if (entry.type == 0 || entry.type > 12) continue;
    const std::uint64_t bytes = n * std::uint64_t(kTypeBytes[entry.type]);
    // Up to four bytes sit in the entry itself, more are stored elsewhere: two SHORTs are read at
    // e + 8, three (six bytes) at the offset found there.
    const std::size_t value = bytes <= 4 ? e + 8 : r.U32(e + 8);
    if (value + bytes > r.size) continue;
    if (!exifIFD && entry.tag == 0x8769 && (entry.type == 4 || entry.type == 13) && n == 1) exifAt = r.U32(e + 8);
    if (entry.type == 2) {
      const char* s = reinterpret_cast<const char*>(r.t + value);
      entry.text.assign(s, strnlen(s, std::size_t(bytes)));
    } else {
      for (std::uint64_t k = 0; k < n && k < 1024; ++k) {
        const std::size_t v = value + std::size_t(k) * std::size_t(kTypeBytes[entry.type]);
        switch (entry.type) {
          case 1: case 7: entry.numbers.push_back(r.t[v]); break;
          case 6: entry.numbers.push_back(std::int8_t(r.t[v])); break;
          case 3: entry.numbers.push_back(r.U16(v)); break;
          case 8: entry.numbers.push_back(std::int16_t(r.U16(v))); break;
          case 4: entry.numbers.push_back(r.U32(v)); break;
          case 9: entry.numbers.push_back(std::int32_t(r.U32(v))); break;
          // A zero denominator adds no number, so numbers can be shorter than the entry's count.
          case 5: if (r.U32(v + 4)) entry.numbers.push_back(double(r.U32(v)) / r.U32(v + 4)); break;
          case 10:
            if (r.U32(v + 4)) entry.numbers.push_back(double(std::int32_t(r.U32(v))) / std::int32_t(r.U32(v + 4)));
            break;
          default: break;
        }
      }
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

std::vector<TExifEntry> ReadExifEntries(const std::vector<std::uint8_t>& exif) {
  std::vector<TExifEntry> out;
  if (exif.size() < 6 + 8 || std::memcmp(exif.data(), "Exif\0\0", 6) != 0) return out;
  TReader r{exif.data() + 6, exif.size() - 6, exif[6] == 'I'};
  if (std::memcmp(r.t, r.le ? "II*\0" : "MM\0*", 4) != 0) return out;
  std::size_t exifAt = 0;
  ReadDirectory(r, r.U32(4), false, out, exifAt);
  if (exifAt) ReadDirectory(r, exifAt, true, out, exifAt);
  return out;
}
