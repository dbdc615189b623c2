// Content detection: the stream-header tags, then the declared probe rules of every format in
// the order of their priorities, with the probes of formats registered from outside at their
// place. Every probe works on bytes read from the stream's starting position, which is restored
// afterwards.
#include <algorithm>
#include <cstring>
#include <vector>

#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"

// ---------------------------------------------------------------- TVXProbe

const TVXTiffEntry* TVXTiffDirectory::Find(std::uint16_t tag) const {
  auto it = Tags.find(tag);
  return it == Tags.end() ? nullptr : &it->second;
}

// Byte i of the result comes from p[i] in little-endian data and from p[n - 1 - i] in big-endian
// data: the bytes 01 02 give 513 with le set and 258 without. n may be at most 8, the width of the
// result.
std::uint64_t VXProbeNumber(const std::uint8_t* p, int n, bool le) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

// fSize counts from the position the stream was handed over at, not from the stream's beginning.
// The head is sized for up to 1024 bytes and then cut to what Read delivered, so signature tests
// compare bytes that were really read.
TVXProbe::TVXProbe(TStream& stream) : fStream(stream) {
  fStart = fStream.Position();
  fSize = std::max<std::int64_t>(0, fStream.Size() - fStart);
  fHead.resize(std::size_t(std::min<std::int64_t>(fSize, 1024)));
  fStream.SetPosition(fStart);
  fHead.resize(std::size_t(std::max<std::int64_t>(0, fStream.Read(fHead.data(), std::int64_t(fHead.size())))));
}

bool TVXProbe::Has(std::size_t off, const char* sig, std::size_t len) const {
  return off + len <= fHead.size() && std::memcmp(fHead.data() + off, sig, len) == 0;
}

// strlen stops at a zero byte, so a signature containing one, such as "II*\0", needs the form with
// an explicit length.
bool TVXProbe::Has(std::size_t off, const char* sig) const { return Has(off, sig, std::strlen(sig)); }

// off counts from the probe's start. A range wholly inside the head is copied from there; one that
// runs past it is read whole from the stream, which leaves the stream's position moved. False
// means dst must not be used, as a short read may have filled part of it.
bool TVXProbe::ReadAt(std::int64_t off, void* dst, std::size_t len) {
  if (off < 0 || off + std::int64_t(len) > fSize) return false;
  if (off + std::int64_t(len) <= std::int64_t(fHead.size())) {
    std::memcpy(dst, fHead.data() + off, len);
    return true;
  }
  fStream.SetPosition(fStart + off);
  return fStream.Read(dst, std::int64_t(len)) == std::int64_t(len);
}

std::string TVXProbe::Tag(std::size_t len) const {
  std::string t;
  for (std::size_t i = 0; i < len && i < fHead.size() && fHead[i] != 0; ++i) t += char(fHead[i]);
  return t;
}

// Parses the first directory at most once. fTiffRead is set before the checks, so a failed parse
// is remembered too: later calls get the same directory with Valid still false.
const TVXTiffDirectory& TVXProbe::Tiff() {
  if (fTiffRead) return fTiff;
  fTiffRead = true;
  TVXTiffDirectory& t = fTiff;
  if (fHead.size() < 8) return t;
  const bool le = Has(0, "II"), be = Has(0, "MM");
  if (!le && !be) return t;
  t.Little = le;
  const std::uint8_t* h = fHead.data();
  const std::uint64_t magic = VXProbeNumber(h + 2, 2, le);
  const bool big = magic == 43;
  if (magic != 42 && !big) return t;
  std::uint64_t ifd;
  if (big) {
    // The 64-bit form needs a 16-byte header, and its offset size must be 8 because the code below
    // reads 8-byte offsets and counts.
    if (fHead.size() < 16 || VXProbeNumber(h + 4, 2, le) != 8) return t;
    ifd = VXProbeNumber(h + 8, 8, le);
  } else {
    ifd = VXProbeNumber(h + 4, 4, le);
  }
  if (ifd < 8 || std::int64_t(ifd) >= fSize) return t;
  std::uint8_t cnt[8];
  const int cntLen = big ? 8 : 2;
  if (!ReadAt(std::int64_t(ifd), cnt, std::size_t(cntLen))) return t;
  const std::uint64_t count = VXProbeNumber(cnt, cntLen, le);
  // The limit keeps a damaged count from asking for a huge buffer: 4096 entries of 20 bytes are
  // 81920 bytes at most.
  if (count == 0 || count > 4096) return t;
  const std::size_t entryLen = big ? 20 : 12;
  std::vector<std::uint8_t> buf(std::size_t(count) * entryLen);
  if (!ReadAt(std::int64_t(ifd) + cntLen, buf.data(), buf.size())) return t;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = buf.data() + i * entryLen;
    TVXTiffEntry en;
    const std::uint16_t tag = std::uint16_t(VXProbeNumber(e, 2, le));
    en.Type = std::uint16_t(VXProbeNumber(e + 2, 2, le));
    en.Count = VXProbeNumber(e + 4, big ? 8 : 4, le);
    const std::uint8_t* v = e + (big ? 12 : 8);
    // Short types are read by their own width because they sit at the front of the value field. In
    // big-endian data the field 00 01 00 00 is 1 as a SHORT, but would read as 65536 over four
    // bytes.
    en.Value = (en.Type == 3 || en.Type == 8)                                     ? VXProbeNumber(v, 2, le)
               : (en.Type == 1 || en.Type == 6 || en.Type == 7 || en.Type == 2) ? v[0]
                                                                                 : VXProbeNumber(v, 4, le);
    t.Tags.emplace(tag, en);
  }
  t.Valid = true;
  return t;
}

// The answer is kept in fRawSignature: negative means not tested yet, 0 no, 1 yes. Several rules
// can therefore ask without repeating the comparisons.
bool TVXProbe::CameraRawSignature() {
  if (fRawSignature < 0) {
    bool hit = false;
    if (fHead.size() >= 16) {
      hit = ((Has(0, "MM") || Has(0, "II")) && (Has(2, "RO") || Has(2, "OR") || Has(2, "RS"))) ||
            Has(0, "FUJIFILM") ||
            Has(1, "MRM") ||                                                         // Minolta
            ((Has(0, "II*\0", 4) || Has(0, "MM\0*", 4)) && Has(8, "CR")) ||        // Canon CR2
            Has(0, "IIU\0", 4);                                                      // Panasonic
    }
    fRawSignature = hit ? 1 : 0;
  }
  return fRawSignature == 1;
}

// Works from the first directory alone, and any one of three signs is enough. The last one needs
// tags 330 and 37398 together with values below 200 in both 256 and 257: 160 and 120 pass, 4000
// and 3000 do not.
bool TVXProbe::CameraRawInTiffForm() {
  const TVXTiffDirectory& t = Tiff();
  if (!t.Valid) return false;
  if (const auto* e = t.Find(50706); e && e->Type == 1 && e->Count == 4) return true;
  if (const auto* e = t.Find(262); e && e->Type == 3 && e->Count == 1 && (e->Value == 32803 || e->Value == 34892))
    return true;
  const auto* w = t.Find(256);
  const auto* h = t.Find(257);
  return t.Find(330) && t.Find(37398) && w && h && w->Value < 200 && h->Value < 200;
}

// ---------------------------------------------------------------- detection

namespace {

struct TRankedRule {
  int Priority;
  const TVXFormat* Format;
  bool (*Test)(TVXProbe&);
};

// The declared rules by priority (stable: equal priorities keep the list's order).
const std::vector<TRankedRule>& RankedRules() {
  // Flattened and sorted on the first call, then shared by later detections.
  static const std::vector<TRankedRule> rules = [] {
    std::vector<TRankedRule> v;
    for (const TVXFormat* f : FormatDeclarations())
      for (const TVXProbeRule& r : f->Probes) v.push_back({r.Priority, f, r.Test});
    std::stable_sort(v.begin(), v.end(), [](const TRankedRule& a, const TRankedRule& b) { return a.Priority < b.Priority; });
    return v;
  }();
  return rules;
}

// The probes of formats registered from outside, in registration order.
TIOFileType ExtensionProbes(TVXProbe& p) {
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    if (!f->TryFunction) continue;
    // An outside probe gets the bare stream and may leave it anywhere, so the position is set
    // before the call and put back after it.
    p.Stream().SetPosition(p.Start());
    const bool hit = f->TryFunction(p.Stream(), f->FileType);
    p.Stream().SetPosition(p.Start());
    if (hit) return f->FileType;
  }
  return 0;
}

// The first hit wins. A stream tag is compared with one byte more than its length, so data reading
// "ABCD" does not match a tag "ABC", while "ABC" followed by a zero byte does.
TIOFileType Detect(TStream& s) {
  TVXProbe p(s);
  // The suite's stream headers, which no signature below starts with.
  for (const TVXFormat* f : FormatDeclarations())
    for (const TVXStreamTag& t : f->StreamTags)
      if (p.Size() > t.MinSize && p.Tag(std::strlen(t.Tag) + 1) == t.Tag) return f->FileType;
  bool extensionsTried = false;
  for (const TRankedRule& r : RankedRules()) {
    // Outside probes run once, just before the first rule above their priority; rules of equal
    // priority still go ahead of them.
    if (!extensionsTried && r.Priority > kVXExtensionProbePriority) {
      extensionsTried = true;
      if (const TIOFileType hit = ExtensionProbes(p)) return hit;
    }
    if (r.Test(p)) return r.Format->FileType;
  }
  // Reached with the flag unset when no declared rule ranks above the outside probes, so their
  // turn comes here.
  if (!extensionsTried) return ExtensionProbes(p);
  // No imaging component and no archive handler exist here.
  return 0;
}

}  // namespace

TIOFileType DetectStreamFormat(TStream& Stream) {
  std::int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return 0;
  }
  TIOFileType r = 0;
  try {
    r = Detect(Stream);
  } catch (...) {
    r = 0;
  }
  // Runs after a probe that threw as well, so the caller can go on reading from where it was. A
  // failure to restore leaves the result as it is.
  try {
    Stream.SetPosition(start);
  } catch (...) {
  }
  return r;
}
