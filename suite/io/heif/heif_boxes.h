#pragma once
// The HEIF container (ISO base media file format boxes) read without libheif: the ftyp brands
// for the content probe, and a bounded walk of the `meta` box that tells what the primary
// image claims to be before libheif is asked to allocate anything for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TStream;

namespace vxheif {

// Whether the bytes start with an ftyp box naming a HEIF or AVIF brand (heic, heix, hevc,
// heim, heis, hevm, hevs, mif1, msf1, avif, avis) as its major or a compatible brand.
bool HasHEIFBrand(const std::uint8_t* data, std::size_t size);

// The codec of the primary image's coded data.
enum class TCoding { Unknown, HEVC, AV1 };

// What the meta box claims about the primary image.
struct TLayout {
  std::string majorBrand;
  std::uint32_t primaryId = 0;
  std::string primaryType;      // "hvc1", "av01", "grid", "iovl", "iden", ...
  std::int64_t width = 0;       // the primary's ispe (before rotation); 0 when absent
  std::int64_t height = 0;
  std::int64_t derivedRefs = 0; // every "dimg" reference in the file (tiles of every grid, overlay inputs)
  std::int64_t items = 0;
  TCoding coding = TCoding::Unknown;
  bool monochrome = false;      // from the hvcC/av1C of the primary or of its first tile
  int bitDepth = 8;             // luma bit depth from the same
};

// Limits on what a file may claim before decoding starts.
constexpr std::int64_t kMaxDerivedRefs = 4096;  // a 200 MP phone photo has about 800 tiles
constexpr std::int64_t kMaxItems = 20000;       // libheif's own item limit
constexpr std::int64_t kMaxMetaBytes = 64 << 20;

// Reads the boxes from the stream's current position: the ftyp box first, then the top-level
// boxes up to and including `meta`, whose content is read and walked with every child box
// checked against its parent. False with a reason in plain words when the structure is broken
// or claims more than the limits above; the stream position is left where the walk ended.
bool ReadLayout(TStream& stream, TLayout& layout, std::string& why);

}  // namespace vxheif
