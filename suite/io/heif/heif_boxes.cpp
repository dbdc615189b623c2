/*
 * Walks the boxes of a HEIF stream and condenses its meta box into a TLayout, refusing files whose
 * claims contradict each other or exceed the limits. ReadLayout checks the ftyp box through
 * HasHEIFBrand, loads the meta content into memory and passes it to ParseMeta, whose helpers fill
 * one TMeta. CheckDerivedImages then tests grids and overlays against that TMeta, going back to
 * the stream for payloads stored in the file. Spans in TMeta point into ReadLayout's buffer and
 * must not outlive it, while TLayout gets copies. Failures travel up as false, usually with a
 * reason in why.
 */
#include "suite/io/heif/heif_boxes.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "suite/io/codec.h"
#include "suite/io/vxstream.h"

namespace vxheif {
namespace {

constexpr const char* kBrands[] = {"heic", "heix", "hevc", "heim", "heis", "hevm", "hevs",
                                   "mif1", "msf1", "avif", "avis"};

// Compares exactly four bytes, since a brand in the file has no terminator; the caller guarantees
// that b has four readable bytes.
bool IsHEIFBrand(const std::uint8_t* b) {
  for (const char* k : kBrands)
    if (std::memcmp(b, k, 4) == 0) return true;
  return false;
}

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not land in
// the sign bit of an int. The bytes 00 00 01 02 give 258.
std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A span of bytes held in memory, read front to back; every read is bounds-checked and a read
// past the end marks the span bad instead of reading.
struct TSpan {
  // Borrowed, not owned: the buffer must stay alive as long as any span cut from it.
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  bool bad = false;

  // The mark is sticky: after one failed read all later ones fail too, so a parser can read
  // several fields in a row and test bad once afterwards.
  bool Need(std::size_t k) {
    if (bad || k > n) bad = true;
    return !bad;
  }
  // Big-endian integer of 0 to 8 bytes. Zero bytes yield 0 and consume nothing, which ParseIloc
  // relies on for fields of size 0; a failed read also yields 0, so only bad tells the two apart.
  std::uint64_t U(int bytes) {
    if (!Need(std::size_t(bytes))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    p += bytes;
    n -= std::size_t(bytes);
    return v;
  }
  std::string FourCC() {
    if (!Need(4)) return {};
    std::string s(reinterpret_cast<const char*>(p), 4);
    p += 4;
    n -= 4;
    return s;
  }
  // When k bytes are not there, the result is an empty span whose own bad is false; the mark is on
  // the span it was taken from.
  TSpan Take(std::size_t k) {
    TSpan s;
    if (!Need(k)) return s;
    s.p = p;
    s.n = k;
    p += k;
    n -= k;
    return s;
  }
};

// One child box of a span: its type and content. False at the end of the span or when the
// box does not fit in it (then why says so).
bool NextBox(TSpan& parent, std::string& type, TSpan& content, std::string& why) {
  // A clean end leaves why untouched and parent.bad false, which is how callers tell it from a
  // broken box after their loop.
  if (parent.n == 0 || parent.bad) return false;
  if (parent.n < 8) {
    why = "a box header is cut short";
    parent.bad = true;
    return false;
  }
  // The stored size counts the header: a box of size 20 has 12 content bytes. Size 1 announces a
  // 64-bit size after the type, and size 0 means the box runs to the end of its parent.
  std::uint64_t size = parent.U(4);
  type = parent.FourCC();
  std::size_t header = 8;
  if (size == 1) {
    size = parent.U(8);
    header = 16;
  } else if (size == 0) {
    // The 8 header bytes are already consumed, so they are added back to make the size comparable
    // with the other forms.
    size = parent.n + header;
  }
  // The size is tested against the header first because the subtraction is unsigned: a size of 4
  // minus 8 would wrap to a huge number.
  if (parent.bad || size < header || size - header > parent.n) {
    why = "the box \"" + type + "\" claims " + std::to_string(size) + " bytes, more than the " +
          std::to_string(parent.n + header) + " left around it";
    parent.bad = true;
    return false;
  }
  content = parent.Take(std::size_t(size - header));
  return true;
}

struct TItem {
  std::string type;
  std::vector<std::uint32_t> props;  // 1-based property indices
};

// Where an item's data is: in the file (construction method 0, offsets from the start of the
// file), in the meta box's idat (1), or elsewhere (2, item offsets).
struct TLocation {
  int method = 0;
  std::uint64_t offset = 0;  // of the first extent
  std::uint64_t length = 0;  // of the first extent (0: to the end)
};

// What the child boxes of meta say, gathered first and interpreted afterwards, so that the boxes
// may come in any order.
struct TMeta {
  std::uint32_t primary = 0;
  std::map<std::uint32_t, TLocation> locations;
  TSpan idat;
  std::map<std::uint32_t, TItem> items;
  // From a derived image to its inputs, in file order; ParseMeta follows the first one to find the
  // codec.
  std::map<std::uint32_t, std::vector<std::uint32_t>> dimg;
  std::vector<std::pair<std::string, TSpan>> properties;
  std::int64_t derivedRefs = 0;
  // The number iinf claims, which may differ from the entries it really holds.
  std::int64_t itemCount = 0;
};

bool ParseIinf(TSpan s, TMeta& m, std::string& why) {
  const int version = int(s.U(1));
  s.U(3);
  const std::uint64_t count = s.U(version == 0 ? 2 : 4);
  if (s.bad) return (why = "the item list is cut short"), false;
  // The claimed count is only recorded and limited; the loop below runs over the boxes actually
  // present, hence the second limit on the size of the map.
  if (std::int64_t(count) > kMaxItems) return (why = "the file claims " + std::to_string(count) + " items"), false;
  m.itemCount = std::int64_t(count);
  std::string type;
  TSpan box;
  while (NextBox(s, type, box, why)) {
    if (type != "infe") continue;
    const int v = int(box.U(1));
    box.U(3);
    if (v < 2) continue;  // the first versions carry no item type
    // Version 2 entries have 16-bit ids, later ones 32-bit. The two bytes skipped next lie between
    // the id and the type.
    const std::uint32_t id = std::uint32_t(box.U(v == 2 ? 2 : 4));
    box.U(2);
    const std::string itemType = box.FourCC();
    if (box.bad) return (why = "an item entry is cut short"), false;
    // The entry may already exist, because ipma can come first and create it for its properties. A
    // repeated id overwrites the type and keeps the properties.
    m.items[id].type = itemType;
    if (std::int64_t(m.items.size()) > kMaxItems) return (why = "the file holds too many items"), false;
  }
  return !s.bad;
}

bool ParseIref(TSpan s, TMeta& m, std::string& why) {
  const int version = int(s.U(1));
  s.U(3);
  const int idBytes = version == 0 ? 2 : 4;
  std::string type;
  TSpan box;
  while (NextBox(s, type, box, why)) {
    const std::uint32_t from = std::uint32_t(box.U(idBytes));
    const std::uint64_t count = box.U(2);
    // Checked for every reference type before the filter. A count of at most 65535 times 4 cannot
    // overflow, and once it fits, the reads below cannot fail.
    if (box.bad || count * std::uint64_t(idBytes) > box.n) return (why = "a reference list is cut short"), false;
    if (type != "dimg") continue;
    // The total runs over the whole file, not per image, so many small grids cannot add up past
    // the limit.
    m.derivedRefs += std::int64_t(count);
    if (m.derivedRefs > kMaxDerivedRefs)
      return (why = "the file derives its image from more than " + std::to_string(kMaxDerivedRefs) + " tiles"), false;
    auto& to = m.dimg[from];
    for (std::uint64_t i = 0; i < count; ++i) to.push_back(std::uint32_t(box.U(idBytes)));
  }
  return !s.bad;
}

bool ParseIprp(TSpan s, TMeta& m, std::string& why) {
  std::string type;
  TSpan box;
  while (NextBox(s, type, box, why)) {
    if (type == "ipco") {
      std::string ptype;
      TSpan prop;
      while (NextBox(box, ptype, prop, why)) {
        // Each property is stored whatever its type, because associations refer to it by position;
        // leaving one out would shift all later indices.
        m.properties.emplace_back(ptype, prop);
        if (m.properties.size() > std::size_t(kMaxItems)) return (why = "the file holds too many properties"), false;
      }
      if (box.bad) return false;
    } else if (type == "ipma") {
      const int version = int(box.U(1));
      const std::uint64_t flags = box.U(3);
      const std::uint64_t entries = box.U(4);
      // An entry takes at least three bytes, so more entries than bytes cannot be true; this stops
      // an absurd count before the loop.
      if (box.bad || entries > box.n) return (why = "the property associations are cut short"), false;
      for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint32_t id = std::uint32_t(box.U(version == 0 ? 2 : 4));
        const std::uint64_t n = box.U(1);
        auto& props = m.items[id].props;
        // Flag bit 0 selects two-byte associations. The top bit is not part of the index and is
        // masked off: 0x83 in one byte and 0x8003 in two both mean property 3.
        for (std::uint64_t k = 0; k < n; ++k) props.push_back(std::uint32_t(box.U((flags & 1) ? 2 : 1) & ((flags & 1) ? 0x7FFF : 0x7F)));
        if (box.bad) return (why = "the property associations are cut short"), false;
      }
    }
  }
  return !s.bad;
}

bool ParseIloc(TSpan s, TMeta& m, std::string& why) {
  const int version = int(s.U(1));
  s.U(3);
  const int sizes = int(s.U(1)), more = int(s.U(1));
  // Each nibble is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths. Version 0
  // has no index field, so its nibble is ignored.
  const int offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4, indexSize = version > 0 ? more & 15 : 0;
  for (int n : {offsetSize, lengthSize, baseSize, indexSize})
    if (n != 0 && n != 4 && n != 8) return (why = "the item locations use a field size of " + std::to_string(n)), false;
  const std::uint64_t count = s.U(version < 2 ? 2 : 4);
  if (s.bad || std::int64_t(count) > kMaxItems) return (why = "the item locations are broken"), false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t id = std::uint32_t(s.U(version < 2 ? 2 : 4));
    TLocation loc;
    if (version > 0) loc.method = int(s.U(2) & 15);
    s.U(2);  // data reference index
    const std::uint64_t base = s.U(baseSize);
    const std::uint64_t extents = s.U(2);
    // At most 65535 extents of 24 bytes, so the product cannot overflow.
    if (s.bad || extents * std::uint64_t(indexSize + offsetSize + lengthSize) > s.n)
      return (why = "the item locations are cut short"), false;
    for (std::uint64_t e = 0; e < extents; ++e) {
      s.U(indexSize);
      const std::uint64_t offset = s.U(offsetSize), length = s.U(lengthSize);
      // Only the first extent is kept, but the others must still be read to reach the next item.
      if (e == 0) loc.offset = base + offset, loc.length = length;
    }
    m.locations[id] = loc;
  }
  return !s.bad;
}

// The content of the first property of type `type` associated with an item.
const TSpan* Property(const TMeta& m, std::uint32_t id, const char* type) {
  auto it = m.items.find(id);
  if (it == m.items.end()) return nullptr;
  // Index 0 and indices past the table are skipped rather than treated as errors. The pointer
  // returned stays valid only while m.properties does not grow.
  for (std::uint32_t index : it->second.props)
    if (index >= 1 && index <= m.properties.size() && m.properties[index - 1].first == type)
      return &m.properties[index - 1].second;
  return nullptr;
}

// The ispe size of an item; false (and 0 x 0) when it has none.
bool SpatialExtent(const TMeta& m, std::uint32_t id, std::int64_t& w, std::int64_t& h) {
  w = h = 0;
  const TSpan* ispe = Property(m, id, "ispe");
  if (!ispe) return false;
  // Reads through a copy, so the stored span keeps its position and the size can be asked for
  // again.
  TSpan t = *ispe;
  t.U(4);
  w = std::int64_t(t.U(4));
  h = std::int64_t(t.U(4));
  if (t.bad) w = h = 0;
  return !t.bad;
}

// The first bytes (at most n) of an item's data.
bool ItemData(TStream& stream, std::int64_t start, std::int64_t fileSize, const TMeta& m, std::uint32_t id,
              std::uint8_t* out, std::size_t n, std::size_t& got) {
  auto it = m.locations.find(id);
  if (it == m.locations.end()) return false;
  const TLocation& loc = it->second;
  const std::uint64_t avail = loc.method == 1 ? m.idat.n : std::uint64_t(fileSize);
  if (loc.method > 1 || loc.offset >= avail) return false;
  // Length 0 means up to the end: with 1000 bytes available and offset 900 this gives 100. The
  // offset was checked above, so the subtraction cannot wrap, and the copy from idat stays inside
  // it.
  std::uint64_t len = std::min<std::uint64_t>(avail - loc.offset, loc.length ? loc.length : avail);
  got = std::size_t(std::min<std::uint64_t>(len, n));
  if (loc.method == 1) {
    std::memcpy(out, m.idat.p + loc.offset, got);
    return true;
  }
  stream.SetPosition(start + std::int64_t(loc.offset));
  // Success can still mean fewer than n bytes; the caller must look at got.
  return stream.Read(out, std::int64_t(got)) == std::int64_t(got);
}

// Every grid and overlay: its payload's output size (which libheif allocates, whatever the
// ispe says) must be within its ispe, and a grid must name as many tiles as it references.
bool CheckDerivedImages(TStream& stream, std::int64_t start, std::int64_t fileSize, const TMeta& m, std::string& why) {
  for (const auto& [id, item] : m.items) {
    const bool grid = item.type == "grid", overlay = item.type == "iovl";
    if (!grid && !overlay) continue;
    // Zero-filled, so the flag byte can be looked at before got is checked. The longest
    // description needed is 18 bytes, an overlay with 32-bit sizes.
    std::uint8_t d[32] = {};
    std::size_t got = 0;
    if (!ItemData(stream, start, fileSize, m, id, d, sizeof d, got)) return (why = "a derived image has no data"), false;
    const std::size_t head = grid ? 4 : 10;  // version, flags, rows and columns / fill values
    const bool wide = (d[1] & 1) != 0;
    if (got < head + (wide ? 8 : 4)) return (why = "a derived image's description is cut short"), false;
    const std::uint8_t* f = d + head;
    // For a grid with bytes 00 00 01 02 0F C0 0B D0 the size is 4032 x 3024.
    const std::int64_t w = wide ? BE32(f) : std::int64_t(f[0]) << 8 | f[1];
    const std::int64_t h = wide ? BE32(f + 4) : std::int64_t(f[2]) << 8 | f[3];
    std::int64_t iw = 0, ih = 0;
    const bool known = SpatialExtent(m, id, iw, ih);
    // libheif 1.15 writes a turned grid's ispe in the turned size (irot of 90 or 270): either
    // way round bounds what the payload may allocate.
    const bool within = (w <= iw && h <= ih) || (w <= ih && h <= iw);
    if (!known || w <= 0 || h <= 0 || !within) {
      why = std::string(grid ? "a grid" : "an overlay") + " claims " + std::to_string(w) + " x " + std::to_string(h) +
            " pixels where its image is " + std::to_string(iw) + " x " + std::to_string(ih);
      return false;
    }
    if (grid) {
      auto refs = m.dimg.find(id);
      // Rows and columns are stored less one: 1 and 2 mean 2 x 3, so 6 tiles must be referenced.
      const std::int64_t tiles = std::int64_t(d[2] + 1) * (d[3] + 1);
      if (refs == m.dimg.end() || std::int64_t(refs->second.size()) != tiles)
        return (why = "a grid of " + std::to_string(tiles) + " tiles references another number of images"), false;
    }
  }
  return true;
}

bool ParseMeta(TSpan s, TLayout& out, TMeta& m, std::string& why) {
  s.U(4);  // version and flags
  std::string type;
  TSpan box;
  while (NextBox(s, type, box, why)) {
    if (type == "pitm") {
      const int version = int(box.U(1));
      box.U(3);
      m.primary = std::uint32_t(box.U(version == 0 ? 2 : 4));
      if (box.bad) return (why = "the primary item box is cut short"), false;
    } else if (type == "iinf") {
      if (!ParseIinf(box, m, why)) return false;
    } else if (type == "iref") {
      if (!ParseIref(box, m, why)) return false;
    } else if (type == "iprp") {
      if (!ParseIprp(box, m, why)) return false;
    } else if (type == "iloc") {
      if (!ParseIloc(box, m, why)) return false;
    } else if (type == "idat") {
      m.idat = box;
    }
  }
  if (s.bad) return false;
  out.primaryId = m.primary;
  out.derivedRefs = m.derivedRefs;
  // The larger of the claimed and the found number, so that understating the count does not help.
  out.items = std::max<std::int64_t>(m.itemCount, std::int64_t(m.items.size()));
  auto primary = m.items.find(m.primary);
  if (primary == m.items.end()) return (why = "the file names no primary image"), false;
  out.primaryType = primary->second.type;
  SpatialExtent(m, m.primary, out.width, out.height);
  // The coded item that says which codec and depth the image has: the primary, or the first
  // input of a derived image.
  std::uint32_t coded = m.primary;
  // The step limit ends the search when references form a loop, such as item 1 deriving from 2 and
  // 2 from 1. An id without an entry gets an empty type here, which leaves the coding Unknown.
  for (int depth = 0; depth < 4; ++depth) {
    const std::string& t = m.items[coded].type;
    if (t == "hvc1" || t == "av01") break;
    auto refs = m.dimg.find(coded);
    if (refs == m.dimg.end() || refs->second.empty()) break;
    coded = refs->second.front();
  }
  const std::string& codedType = m.items[coded].type;
  if (codedType == "hvc1") {
    out.coding = TCoding::HEVC;
    // Bytes 16 and 17 hold the chroma format, where 0 is monochrome, and the luma depth less 8:
    // low bits of 2 mean 10 bits. A shorter record leaves the defaults.
    if (const TSpan* c = Property(m, coded, "hvcC"); c && c->n >= 19) {
      out.monochrome = (c->p[16] & 3) == 0;
      out.bitDepth = (c->p[17] & 7) + 8;
    }
  } else if (codedType == "av01") {
    out.coding = TCoding::AV1;
    if (const TSpan* c = Property(m, coded, "av1C"); c && c->n >= 3) {
      const std::uint8_t b = c->p[2];
      out.monochrome = (b & 0x10) != 0;
      // Bit 0x40 marks high depth and 0x20 raises it from 10 to 12; 0x20 alone still means 8.
      out.bitDepth = (b & 0x40) ? ((b & 0x20) ? 12 : 10) : 8;
    }
  }
  return true;
}

}  // namespace

bool HasHEIFBrand(const std::uint8_t* data, std::size_t size) {
  // The major brand sits at byte 8 and the compatible ones start at 16; the four bytes between are
  // not a brand and are not compared.
  if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t boxSize = BE32(data);
  if (boxSize < 16 || boxSize % 4 != 0) return false;
  if (IsHEIFBrand(data + 8)) return true;
  // The caller may hold only the first part of the box, so the search stops at whichever end comes
  // first.
  const std::size_t end = std::min<std::size_t>(boxSize, size);
  for (std::size_t off = 16; off + 4 <= end; off += 4)
    if (IsHEIFBrand(data + off)) return true;
  return false;
}

bool ReadLayout(TStream& stream, TLayout& layout, std::string& why) {
  const std::int64_t start = stream.Position();
  const std::int64_t fileSize = stream.Size() - start;
  std::int64_t pos = 0;
  bool first = true;
  while (pos + 8 <= fileSize) {
    std::uint8_t h[16];
    stream.SetPosition(start + pos);
    if (stream.Read(h, 8) != 8) break;
    std::uint64_t size = BE32(h);
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    std::int64_t header = 8;
    if (size == 1) {
      if (stream.Read(h + 8, 8) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    } else if (size == 0) {
      size = std::uint64_t(fileSize - pos);
    }
    if (size < std::uint64_t(header)) {
      why = "the box \"" + type + "\" claims " + std::to_string(size) + " bytes";
      return false;
    }
    // Keeps pos within the file and the casts to signed in range. As size is also at least the
    // header, every round moves forward.
    if (size > std::uint64_t(fileSize - pos)) return (why = kVXFileEndsEarly), false;
    if (first) {
      // The size limit comes before the buffer is allocated. The whole box is then read again from
      // its start, because HasHEIFBrand expects the header too.
      if (type != "ftyp" || size > 4096) return (why = "the file does not start with a valid ftyp box"), false;
      std::vector<std::uint8_t> ftyp(static_cast<std::size_t>(size));
      stream.SetPosition(start + pos);
      if (stream.Read(ftyp.data(), std::int64_t(size)) != std::int64_t(size) || size < 16)
        return (why = size < 16 ? "the ftyp box is broken" : kVXFileEndsEarly), false;
      if (!HasHEIFBrand(ftyp.data(), ftyp.size())) return (why = "the file names no HEIF brand"), false;
      layout.majorBrand.assign(reinterpret_cast<const char*>(ftyp.data() + 8), 4);
      first = false;
    } else if (type == "meta") {
      if (std::int64_t(size) - header > kMaxMetaBytes)
        return (why = "the meta box claims " + std::to_string(size) + " bytes"), false;
      std::vector<std::uint8_t> meta(std::size_t(size - std::uint64_t(header)));
      stream.SetPosition(start + pos + header);
      if (stream.Read(meta.data(), std::int64_t(meta.size())) != std::int64_t(meta.size()))
        return (why = kVXFileEndsEarly), false;
      TSpan s{meta.data(), meta.size()};
      TMeta m;
      if (!ParseMeta(s, layout, m, why) || !CheckDerivedImages(stream, start, fileSize, m, why)) {
        // A parser that runs out of bytes in its leading fields fails without a text, so a general
        // one is supplied.
        if (why.empty()) why = "the meta box is broken";
        return false;
      }
      return true;
    }
    pos += std::int64_t(size);
  }
  // Data left over that cannot hold a box header, or none at all, is a file cut short.
  if (pos != fileSize || fileSize < 8) why = kVXFileEndsEarly;
  else why = first ? "the file does not start with a valid ftyp box" : "the file has no meta box";
  return false;
}

}  // namespace vxheif
