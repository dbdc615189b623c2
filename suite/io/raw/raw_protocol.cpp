/*
 * Turns a TRawInfo into text lines and takes such lines back into one. InfoLines and ParseInfoLine
 * share kTexts for the strings, while the numbers go by position, so both must list them in the
 * same order. Empty strings get no line, so parsing leaves those fields as they were.
 */
#include "suite/io/raw/raw_protocol.h"

#include <cstdio>
#include <sstream>

namespace vxraw {
namespace {

// Hex keeps a string with spaces or line breaks a single word on a single line; unsigned char
// keeps the index within 0..15 for bytes above 127.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += kDigits[c >> 4], out += kDigits[c & 15];
  return out;
}

// "4e69" gives "Ni"; an odd last digit is dropped, and the first bad pair ends the text, keeping
// what came before.
std::string Unhex(const std::string& s) {
  std::string out;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += char(hi << 4 | lo);
  }
  return out;
}

struct TTextField {
  const char* key;
  std::string TRawInfo::*field;
};
constexpr TTextField kTexts[] = {
    {"make", &TRawInfo::make},         {"model", &TRawInfo::model}, {"software", &TRawInfo::software},
    {"artist", &TRawInfo::artist},     {"lensmake", &TRawInfo::lensMake}, {"lens", &TRawInfo::lens},
};

}  // namespace

std::string InfoLines(const TRawInfo& i) {
  // Nine significant digits bring a float back unchanged.
  char buf[512];
  std::snprintf(buf, sizeof buf, "info %d %d %d %d %d %d %d %d %.9g %.9g %.9g %.9g %d %lld\n", i.width, i.height,
                i.rawWidth, i.rawHeight, i.colors, i.orientation, i.shots, i.dng ? 1 : 0, double(i.iso),
                double(i.shutter), double(i.aperture), double(i.focalLength), i.focalLength35,
                static_cast<long long>(i.timestamp));
  std::string out = buf;
  for (const TTextField& t : kTexts)
    if (!(i.*t.field).empty()) out += std::string("text ") + t.key + " " + Hex(i.*t.field) + "\n";
  return out;
}

bool ParseInfoLine(const std::string& line, TRawInfo& i) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  if (kind == "info") {
    int dng = 0;
    long long time = 0;
    in >> i.width >> i.height >> i.rawWidth >> i.rawHeight >> i.colors >> i.orientation >> i.shots >> dng >> i.iso >>
        i.shutter >> i.aperture >> i.focalLength >> i.focalLength35 >> time;
    i.dng = dng != 0;
    i.timestamp = std::time_t(time);
    // False when a number is missing or malformed, though fields read before it are already
    // overwritten.
    return bool(in);
  }
  if (kind == "text") {
    std::string key, value;
    in >> key >> value;
    for (const TTextField& t : kTexts)
      if (key == t.key) i.*t.field = Unhex(value).substr(0, 256);
    // An unknown key is ignored, but its line still counts as taken.
    return true;
  }
  return false;
}

}  // namespace vxraw
