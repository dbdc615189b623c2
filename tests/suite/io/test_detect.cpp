/*
 * Checks how formats are recognised from their bytes, first on buffers built in memory and then on
 * files. Small builders make just enough of a header for each format, and one helper runs the
 * stream detection on the buffer and also checks that the stream position is put back. The file
 * tests go through TVistrelIO instead, where the extension and the detection mode count too. A
 * result of 0 means that no format was recognised.
 */
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a string whose length is already fixed, such as std::string("8BPS\0\x01", 6). A bare
// literal goes to the array overload below, which needs no conversion.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A literal with its embedded zero bytes (without the terminating one).
template <std::size_t N>
Bytes Str(const char (&s)[N]) { return Bytes(s, s + N - 1); }
// Only lengthens: a buffer of n bytes or more comes back unchanged.
Bytes Pad(Bytes b, std::size_t n, std::uint8_t fill = 0x20) {
  if (b.size() < n) b.resize(n, fill);
  return b;
}

struct Tag { std::uint16_t tag, type; std::uint32_t count, value; };

// A minimal TIFF-structured file: header, one directory at offset 8, then zero padding.
Bytes Tiff(const std::vector<Tag>& tags, bool little = true, const char* magic = nullptr) {
  // The parts are appended strictly in file order, so the offsets written in the header must match
  // what is pushed later.
  Bytes b;
  auto p16 = [&](std::uint32_t v) {
    if (little) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); }
    else { b.push_back(std::uint8_t(v >> 8)); b.push_back(std::uint8_t(v)); }
  };
  auto p32 = [&](std::uint32_t v) {
    // Little-endian 8 becomes 08 00 00 00, big-endian 00 00 00 08.
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(little ? v >> (8 * i) : v >> (8 * (3 - i))));
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  p16(42);
  p32(8);
  // Byte 4 is the low byte of the directory offset only in little-endian order, so magic must be
  // used with little = true.
  if (magic) { b[8 - 4] = 16; }  // directory moves to 16, the bytes at 8 carry the signature
  // Copies eight bytes whatever they are, zeros included, so magic must point to at least eight.
  if (magic) { for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(magic[i])); }
  p16(std::uint32_t(tags.size()));
  for (const Tag& t : tags) {
    p16(t.tag);
    p16(t.type);
    p32(t.count);
    // A single 16-bit value sits in the first two bytes of the four-byte field. Written with p32,
    // a big-endian 10 would be 00 00 00 0A and read back as 0.
    if (t.type == 3 && t.count == 1) { p16(t.value); p16(0); }
    else p32(t.value);
  }
  // A next-directory offset of 0 ends the chain.
  p32(0);
  return Pad(b, 300, 0);
}

// Width, height and bits per sample of an ordinary 10 x 10 TIFF, with no tag that hints at camera
// raw.
const std::vector<Tag> kPlain = {{256, 3, 1, 10}, {257, 3, 1, 10}, {258, 3, 1, 8}};

// Puts at filler bytes before the data and starts the stream behind them, so a probe that reads
// from the start of the stream instead of the current position meets 0x55 and fails.
TIOFileType Detect(const Bytes& b, std::size_t at = 0) {
  Bytes d(at, 0x55);
  d.insert(d.end(), b.begin(), b.end());
  TMemoryStream s(d);
  s.SetPosition(std::int64_t(at));
  const TIOFileType t = DetectStreamFormat(s);
  EXPECT_EQ(s.Position(), std::int64_t(at)) << "position not restored";
  return t;
}

TEST(Detect, EveryFormatBySignature) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  Bytes pcx(130, 0);
  pcx[0] = 10; pcx[1] = 5; pcx[2] = 1;
  Bytes tga(40, 0);
  // Targa has no signature at its start, so the header fields must be plausible: type 2, 4 x 4
  // pixels, 24 bits.
  tga[2] = 2; tga[12] = 4; tga[14] = 4; tga[16] = 24;
  Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 22, 0, 0, 0};
  Bytes cur = ico;
  // This one byte is all that separates the cursor case from the icon case.
  cur[2] = 2;
  Bytes dicom(140, 0);
  std::memcpy(&dicom[128], "DICM", 4);
  Bytes emf(60, 0);
  emf[0] = 1;
  std::memcpy(&emf[40], " EMF", 4);
  Bytes webp = Str("RIFF\x10\0\0\0WEBPVP8 ");
  const struct { const char* name; Bytes data; TIOFileType code; } cases[] = {
      {"jpeg", Pad(jpeg, 64), ioJPEG},
      {"png", Pad(Str("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"), 64), ioPNG},
      {"gif", Pad(Str("GIF89a"), 64), ioGIF},
      {"tiff_le", Tiff(kPlain), ioTIFF},
      {"tiff_be", Tiff(kPlain, false), ioTIFF},
      {"bmp", Pad(Str("BM"), 64, 0), ioBMP},
      {"pcx", pcx, ioPCX},
      {"tga", tga, ioTGA},
      {"pbm", Pad(Str("P4\n8 8\n"), 64, 0), ioPXM},
      {"ppm", Pad(Str("P6 8 8 255\n"), 64, 0), ioPXM},
      {"jp2", Pad(Str(std::string("\0\0\0\x0CjP  \r\n\x87\n", 12)), 64, 0), ioJP2},
      {"j2k", Pad(Str("\xFF\x4F\xFF\x51"), 64, 0), ioJ2K},
      {"dicom", dicom, ioDICOM},
      {"ico", Pad(ico, 64, 0), ioICO},
      {"cur", Pad(cur, 64, 0), ioCUR},
      {"avi", Pad(Str(std::string("RIFF\0\0\0\0AVI LIST", 16)), 64, 0), ioAVI},
      {"dcx", Pad(Str("\xB1\x68\xDE\x3A"), 64, 0), ioDCX},
      {"wmf", Pad(Str("\xD7\xCD\xC6\x9A"), 64, 0), ioWMF},
      {"emf", emf, ioEMF},
      {"psd", Pad(Str(std::string("8BPS\0\x01", 6)), 64, 0), ioPSD},
      {"pdf", Pad(Str("%PDF-1.4\n"), 64), ioPDF},
      {"svg", Pad(Str("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"), 64), ioSVG},
      {"svg_bare", Pad(Str("  <svg width=\"4\">"), 64), ioSVG},
      {"hdphoto", Tiff({{48129, 3, 1, 1}, {48256, 3, 1, 4}, {48257, 3, 1, 4}, {48320, 4, 1, 0}, {48321, 4, 1, 0}}), ioWIC},
      {"jfif_header", Pad(Str(std::string("JFIF\0\0\0\0\x10\0\0\0", 12)), 64, 0), ioJPEG},
      {"pcx2_header", Pad(Str(std::string("PCX2\0\0\0\0", 8)), 64, 0), ioPCX},
      {"tiff_header", Pad(Str(std::string("TIFF\0\0\0\0", 8)), 64, 0), ioTIFF},
      {"nothing", Pad(Str("hello world, just text"), 200), 0},
      {"empty", Bytes{}, 0},
  };
  // At offset 7 the empty case becomes a stream of seven filler bytes already at its end, which
  // must still give 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Detect(c.data), c.code) << c.name;
    EXPECT_EQ(Detect(c.data, 7), c.code) << c.name << " at an offset";
  }
  // WebP is recognised when a WebP decoder is present
  const TVXCodec* w = FindCodec(ioWEBP);
  // A codec entry may exist without a reader; then the same bytes must give 0.
  EXPECT_EQ(Detect(Pad(webp, 64, 0)), w && w->Read ? ioWEBP : 0);
}

TEST(Detect, CameraRaw) {
  // The cr2 case has the tags of the plain TIFF, so only the signature behind its header makes it
  // raw. The thumbnail case depends on its small 160 x 120 size, as the check after the loop
  // shows.
  const struct { const char* name; Bytes data; } cases[] = {
      {"dng", Tiff({{256, 3, 1, 100}, {257, 3, 1, 100}, {50706, 1, 4, 0x01010000}})},
      {"cfa", Tiff({{256, 3, 1, 3000}, {257, 3, 1, 2000}, {262, 3, 1, 32803}})},
      {"linear_raw", Tiff({{256, 3, 1, 3000}, {257, 3, 1, 2000}, {262, 3, 1, 34892}})},
      {"tiff_ep_thumb", Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 500}, {37398, 1, 4, 0x01}})},
      {"cr2", Tiff(kPlain, true, "CR\x02\0\0\0\0\0")},
      {"orf", Pad(Str("IIRO\x08\0\0\0"), 64, 0)},
      {"raf", Pad(Str("FUJIFILMCCD-RAW "), 64, 0)},
      {"mrw", Pad(Str(std::string("\0MRM\0\0\0\0", 8)), 64, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(Detect(c.data), ioRAW) << c.name;
  // a large image with sub-directories and the TIFF/EP tag is an ordinary TIFF
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 3000}, {257, 3, 1, 2000}, {330, 4, 1, 500}, {37398, 1, 4, 1}})), ioTIFF);
}

TEST(Detect, JpegSearchStopsAt150) {
  Bytes b(400, 0x20);
  // Index 149 is the last place where the marker may begin; one byte further, in the next buffer,
  // it is no longer found.
  b[149] = 0xFF; b[150] = 0xD8; b[151] = 0xFF;
  EXPECT_EQ(Detect(b), ioJPEG);
  Bytes c(400, 0x20);
  c[150] = 0xFF; c[151] = 0xD8; c[152] = 0xFF;
  EXPECT_EQ(Detect(c), 0);
  // a raw signature switches the search off
  Bytes d = Pad(Str("IIRS"), 400, 0);
  // Offset 20 is well inside the search range, so only the raw signature can keep this from being
  // JPEG.
  d[20] = 0xFF; d[21] = 0xD8; d[22] = 0xFF;
  EXPECT_EQ(Detect(d), ioRAW);
}

TEST(Detect, ProbeOrder) {
  // a BMP that carries JPEG bytes early is taken as JPEG (the JPEG search comes first)
  Bytes b = Pad(Str("BM"), 64, 0);
  b[30] = 0xFF; b[31] = 0xD8; b[32] = 0xFF;
  EXPECT_EQ(Detect(b), ioJPEG);
  // GIF wins over anything else
  EXPECT_EQ(Detect(Pad(Str("GIF87a\xFF\xD8\xFF"), 64, 0)), ioGIF);
  // short data: the size limits of the probes
  EXPECT_EQ(Detect(Str("GIF89a")), 0);
  // Twelve bytes are too few, although the same BM start padded to 64 is accepted in the signature
  // test.
  EXPECT_EQ(Detect(Str("BM0123456789")), 0);
}

TEST(Detect, FileModes) {
  TempDir dir;
  const Bytes png = Pad(Str("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"), 64);
  WriteAll(dir / "png.jpg", png);
  WriteAll(dir / "png.xyz", png);
  WriteAll(dir / "text.jpg", Pad(Str("plain text"), 64));
  // The content is an icon, with 1 in the third byte, yet verifying against the .cur extension is
  // expected to give the cursor type.
  WriteAll(dir / "ico.cur", Pad(Bytes{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 22, 0, 0, 0}, 64, 0));
  // The same bytes give ioTIFF as a bare stream; here the extension turns the answer into raw.
  WriteAll(dir / "raw.dng", Tiff(kPlain));
  WriteAll(dir / "shot.dng", Tiff({{256, 3, 1, 100}, {257, 3, 1, 100}, {50706, 1, 4, 0x01010000}}));
  TVistrelIO io;
  EXPECT_EQ(io.DetectFileFormat(dir / "png.jpg", detectContent), ioPNG);
  // Verifying needs content and extension to agree, so PNG data named .jpg gives 0, and so does
  // the unknown .xyz.
  EXPECT_EQ(io.DetectFileFormat(dir / "png.jpg", detectVerifyExtension), 0);
  EXPECT_EQ(io.DetectFileFormat(dir / "png.xyz", detectVerifyExtension), 0);
  EXPECT_EQ(io.DetectFileFormat(dir / "ico.cur", detectVerifyExtension), ioCUR);
  EXPECT_EQ(io.DetectFileFormat(dir / "text.jpg", detectContent), 0);
  // The extension decides only in this mode, once the content has given nothing.
  EXPECT_EQ(io.DetectFileFormat(dir / "text.jpg", detectExtensionFallback), ioJPEG);
  EXPECT_EQ(io.DetectFileFormat(dir / "raw.dng", detectContent), ioRAW);  // TIFF content, raw extension
  EXPECT_EQ(io.DetectFileFormat(dir / "shot.dng", detectContent), ioRAW);
  // Names that cannot be read as a file give 0 in the default mode.
  EXPECT_EQ(io.DetectFileFormat(dir / "missing.png"), 0);
  EXPECT_EQ(io.DetectFileFormat(dir.path().string()), 0);  // a folder
  EXPECT_EQ(io.DetectFileFormat(""), 0);
}

}  // namespace

namespace {

// Files that ImageMagick writes are recognised by content, whatever their name.
TEST(Detect, FilesMadeByImageMagick) {
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
  TempDir dir;
  const struct { const char* out; TIOFileType code; } cases[] = {
      {"jpg:", ioJPEG}, {"png:", ioPNG}, {"gif:", ioGIF}, {"tiff:", ioTIFF}, {"bmp:", ioBMP}, {"bmp3:", ioBMP},
      {"pcx:", ioPCX}, {"tga:", ioTGA}, {"ppm:", ioPXM}, {"pgm:", ioPXM}, {"pbm:", ioPXM}, {"jp2:", ioJP2},
      {"j2k:", ioJ2K}, {"psd:", ioPSD}, {"ico:", ioICO}, {"dcx:", ioDCX}, {"webp:", ioWEBP}, {"ptif:", ioTIFF},
  };
  int made = 0;
  for (const auto& c : cases) {
    const std::string file = dir / "image.dat";
    // Every format reuses one neutral name, so the previous image has to go first.
    std::filesystem::remove(file);
    if (!Convert(std::string("-size 32x24 gradient:red-blue ") + c.out + "'" + file + "'")) continue;  // coder missing
    ++made;
    TIOFileType expect = c.code;
    if (expect == ioWEBP && !(FindCodec(ioWEBP) && FindCodec(ioWEBP)->Read)) expect = 0;
    TVistrelIO io;
    EXPECT_EQ(io.DetectFileFormat(file), expect) << c.out;
  }
  // At least 11 of the 18 formats must have been written; otherwise a convert lacking most coders
  // would let the test pass with little checked.
  EXPECT_GT(made, 10);
}

}  // namespace
