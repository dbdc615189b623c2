// The EXIF block of a developed raw, made from the fields LibRaw read (whatever the raw
// format stored them in): a big-endian TIFF structure with IFD0 (camera, date, orientation)
// and the EXIF IFD (exposure, lens).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "suite/io/raw/raw_lib.h"

namespace vxraw {
namespace {

enum TType : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct TEntry {
  std::uint16_t tag;
  TType type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // big-endian bytes
};

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

TEntry Ascii(std::uint16_t tag, const std::string& s) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return {tag, kAscii, std::uint32_t(v.size()), v};
}
TEntry Short(std::uint16_t tag, std::uint32_t x) {
  std::vector<std::uint8_t> v;
  Put16(v, x);
  return {tag, kShort, 1, v};
}
TEntry Long(std::uint16_t tag, std::uint32_t x) {
  std::vector<std::uint8_t> v;
  Put32(v, x);
  return {tag, kLong, 1, v};
}
TEntry Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
  std::vector<std::uint8_t> v;
  Put32(v, num);
  Put32(v, den);
  return {tag, kRational, 1, v};
}
// A positive value with one decimal (f-numbers, focal lengths).
TEntry Tenths(std::uint16_t tag, float x) { return Rational(tag, std::uint32_t(std::lround(double(x) * 10)), 10); }
// An exposure time as photographers write it: 1/250 below a second, else in tenths.
TEntry Exposure(float seconds) {
  if (seconds < 1) return Rational(0x829A, 1, std::uint32_t(std::max(1L, std::lround(1.0 / seconds))));
  return Tenths(0x829A, seconds);
}

// Appends a directory at the end of out (its offset: out's size, relative to the TIFF header);
// values longer than four bytes follow it. Returns the offset of the value field of `patch`
// (a tag of the directory) so that the caller can fill it later, or 0.
std::size_t Directory(std::vector<std::uint8_t>& out, std::vector<TEntry> entries, std::uint16_t patch = 0) {
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  const std::size_t start = out.size();
  std::size_t extra = start + 2 + entries.size() * 12 + 4;
  std::vector<std::uint8_t> values;
  std::size_t patchAt = 0;
  Put16(out, std::uint32_t(entries.size()));
  for (const TEntry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    if (e.tag == patch) patchAt = out.size();
    if (e.value.size() <= 4) {
      std::vector<std::uint8_t> field = e.value;
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      Put32(out, std::uint32_t(extra + values.size()));
      values.insert(values.end(), e.value.begin(), e.value.end());
      if (values.size() % 2) values.push_back(0);
    }
  }
  Put32(out, 0);  // no next directory
  out.insert(out.end(), values.begin(), values.end());
  return patchAt;
}

std::string DateTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  if (tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::vector<std::uint8_t> ExifBlock(const TRawInfo& info) {
  std::vector<TEntry> ifd0, exif;
  if (!info.make.empty()) ifd0.push_back(Ascii(0x010F, info.make));
  if (!info.model.empty()) ifd0.push_back(Ascii(0x0110, info.model));
  const std::string date = info.timestamp > 0 ? DateTime(info.timestamp) : std::string();
  if (!date.empty()) ifd0.push_back(Ascii(0x0132, date));
  if (!info.artist.empty()) ifd0.push_back(Ascii(0x013B, info.artist));
  if (info.shutter > 0 && std::isfinite(info.shutter) && info.shutter < 1e5f) exif.push_back(Exposure(info.shutter));
  if (info.aperture > 0 && std::isfinite(info.aperture) && info.aperture < 1e4f) exif.push_back(Tenths(0x829D, info.aperture));
  if (info.iso > 0 && std::isfinite(info.iso)) exif.push_back(Short(0x8827, std::uint32_t(std::min(65535.0f, info.iso))));
  if (!date.empty()) exif.push_back(Ascii(0x9003, date));
  if (info.focalLength > 0 && std::isfinite(info.focalLength) && info.focalLength < 1e5f)
    exif.push_back(Tenths(0x920A, info.focalLength));
  if (info.focalLength35 > 0 && info.focalLength35 < 65536) exif.push_back(Short(0xA405, std::uint32_t(info.focalLength35)));
  if (!info.lensMake.empty()) exif.push_back(Ascii(0xA433, info.lensMake));
  if (!info.lens.empty()) exif.push_back(Ascii(0xA434, info.lens));
  if (ifd0.empty() && exif.empty()) return {};
  ifd0.push_back(Short(0x0112, std::uint32_t(std::clamp(info.orientation, 1, 8))));
  if (!exif.empty()) exif.push_back({0x9000, kUndefined, 4, {'0', '2', '3', '0'}});
  if (!exif.empty()) ifd0.push_back(Long(0x8769, 0));

  std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
  const std::size_t pointer = Directory(tiff, ifd0, 0x8769);
  if (!exif.empty()) {
    const std::uint32_t at = std::uint32_t(tiff.size());
    for (int i = 0; i < 4; ++i) tiff[pointer + std::size_t(i)] = std::uint8_t(at >> (24 - 8 * i));
    Directory(tiff, exif);
  }
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff.begin(), tiff.end());
  return block;
}

}  // namespace vxraw
