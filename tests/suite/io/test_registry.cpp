/*
 * Checks the table of file formats: which entries it has and in what order, how a type is found
 * from an extension or a file name, and which entries lead to a working codec. The table, the
 * imaging component's extension list and the document engine switch are global, so tests change
 * them freely and the fixture's TearDown puts them back. Lookups for loading and for saving follow
 * different rules and are tested apart. The last tests follow an entry to its reader, writer and
 * content probe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "suite/io/formats.h"
#include "suite/io/vistrelio.h"

namespace {

// Restores the registry and the global switches a test changed.
class Registry : public ::testing::Test {
protected:
  // Runs after a failed ASSERT too. Without it, formats added by a test, such as 501 or 777, would
  // upset the next one that counts the entries.
  void TearDown() override {
    WICFileTypes().clear();
    DocumentEngineActive() = false;
    RegisterBuiltInFormats();
  }
};

TEST_F(Registry, BuiltInTableInOrder) {
  // Position matters, not just presence, and the order is not numeric: 21 stands between 5 and 6.
  // A built-in format that is added or moved must be changed here as well.
  const TIOFileType order[] = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 27, 26, 31, 34, 33};
  ASSERT_EQ(FileFormatCount(), int(std::size(order)));
  for (int i = 0; i < FileFormatCount(); ++i) {
    EXPECT_EQ(GetFileFormat(i)->FileType, order[i]) << i;
    EXPECT_TRUE(GetFileFormat(i)->InternalFormat);
  }
  const TVXFileFormatInfo* cur = FindFormatInfo(ioCUR);
  ASSERT_NE(cur, nullptr);
  EXPECT_TRUE(cur->ReadFunction);
  EXPECT_FALSE(cur->WriteFunction);
  EXPECT_FALSE(FindFormatInfo(ioPS)->ReadFunction);
  EXPECT_TRUE(FindFormatInfo(ioWEBP)->WriteFunction);
  EXPECT_EQ(FindFormatInfo(ioJPEG)->FullName, "JPEG Image");
  EXPECT_EQ(FindFormatInfo(ioJPEG)->SuitableExtension(), "jpeg");
  EXPECT_EQ(FindFormatInfo(0), nullptr);
  // ioOTHER gets an entry only once WICFileTypes() names some extensions.
  EXPECT_EQ(FindFormatInfo(ioOTHER), nullptr);
}

TEST_F(Registry, RegisterFormatNeedsReadOrWrite) {
  const int before = FileFormatCount();
  // With neither reading nor writing the call is ignored and the count stays the same.
  RegisterFormat(500, "Nothing", "NOPE", false, false);
  EXPECT_EQ(FileFormatCount(), before);
  RegisterFormat(501, "Something", "SOME", true, false);
  EXPECT_EQ(FileFormatCount(), before + 1);
  EXPECT_EQ(FileTypeFromExtension(".some"), 501);
}

TEST_F(Registry, ExtensionLookups) {
  // Case and the leading dot do not matter. Types 22 and 23 are recognised although the built-in
  // table has no entry for them, while .avi gives 0 here.
  const struct { const char* ext; TIOFileType code; } cases[] = {
      {".JPG", 3}, {".jpg", 3}, {"jpeg", 3}, {".tif", 1}, {".G3N", 1}, {".dib", 5}, {".pgm", 12},
      {".jpc", 14}, {".dng", 20}, {".NEF", 20}, {".psb", 24}, {".webp", 34}, {".HEIC", 33}, {".hif", 33}, {".avif", 33}, {".mp4", 23}, {".MPEG", 23},
      {".wmv", 22}, {"", 0}, {".", 0}, {".xyz", 0}, {".avi", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTypeFromExtension(c.ext), c.code) << c.ext;
  EXPECT_EQ(FileTypeFromFileName("/a.b/photo.Png"), 8);
  // Only the last part of the path counts; a dot in a folder's name is no extension.
  EXPECT_EQ(FileTypeFromFileName("/a.png/photo"), 0);
  EXPECT_EQ(FindFormatInfoByExtension(".TGA"), FindFormatInfo(ioTGA));
}

TEST_F(Registry, FormatExtensions) {
  EXPECT_EQ(FormatExtensionCount(1), 5);
  EXPECT_EQ(FormatExtension(1, 0), "TIFF");
  EXPECT_EQ(FormatExtension(1, 4), "G3N");
  // Valid indexes here are 0 to 4. Outside them, and for an unknown type, the answer is an empty
  // string and not an error.
  EXPECT_EQ(FormatExtension(1, 5), "");
  EXPECT_EQ(FormatExtension(1, -1), "");
  EXPECT_EQ(FormatExtensionCount(21), 0);
  EXPECT_EQ(FormatExtension(77, 0), "");
}

TEST_F(Registry, ImagingComponentList) {
  RegisterBuiltInFormats(true);
  EXPECT_EQ(FindFormatInfo(ioWEBP)->WriteFunction, nullptr);  // read-only through the component
  WICFileTypes() = "*.jxl";
  const TVXFileFormatInfo* e = FindFormatInfoByExtension("jxl");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->FileType, ioOTHER);
  EXPECT_EQ(e->Extensions, "JXL");
  // The list is consulted at each lookup: the ioOTHER entry follows this change without a new
  // registration, and "*.jxl;*.qoi" turns into "JXL;QOI".
  WICFileTypes() = "*.jxl;*.qoi";
  EXPECT_EQ(FindFormatInfo(ioOTHER)->Extensions, "JXL;QOI");
  EXPECT_EQ(FileTypeFromExtension(".QOI"), ioOTHER);
  EXPECT_EQ(SaveFileTypeFromName("x.qoi"), ioOTHER);
}

TEST_F(Registry, ExtensionMatchesList) {
  EXPECT_TRUE(ExtensionMatchesList(".JPG", "*.jpeg;*.jpg"));
  EXPECT_TRUE(ExtensionMatchesList("jpg", "*.JPEG;*.JPG"));
  EXPECT_FALSE(ExtensionMatchesList(".jp", "*.JPEG;*.JPG"));  // a whole extension only
  EXPECT_TRUE(ExtensionMatchesList(".x", "*.*"));
  EXPECT_TRUE(ExtensionMatchesList("", "*.*;"));
  EXPECT_FALSE(ExtensionMatchesList("", "*.jpg"));
  // A lone dot counts as no extension, and the pattern "*." does not match it.
  EXPECT_FALSE(ExtensionMatchesList(".", "*.jpg;*."));
}

TEST_F(Registry, SaveFileTypeFromName) {
  // Saving knows types the built-in table lacks, such as 29, 32 and 8292. A PDF gives 0 until the
  // document engine is switched on below.
  const struct { const char* name; TIOFileType code; } cases[] = {
      {"a.jpg", 3}, {"a.JFIF", 3}, {"a.jp2", 13}, {"a.j2c", 14}, {"a.pcx", 4}, {"a.dcx", 19}, {"a.gif", 2},
      {"a.fax", 1}, {"a.png", 8}, {"a.rle", 5}, {"a.vst", 11}, {"a.ppm", 12}, {"a.ico", 6}, {"a.wbmp", 16},
      {"a.eps", 17}, {"a.psb", 24}, {"a.jxr", 29}, {"a.dds", 32}, {"a.avif", 33}, {"a.tar", 8292},
      {"a.webp", 34}, {"a.v2", 28}, {"a.all", 27}, {"a.lyr", 26}, {"a.cur", 7}, {"a.emf", 10}, {"a.wmf", 9},
      {"a.vxv", 25}, {"a.svg", 31}, {"a.srw", 20}, {"a.cr3", 20}, {"a.avi", 0}, {"a.xyz", 0}, {"noext", 0},
      {"a.pdf", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SaveFileTypeFromName(c.name), c.code) << c.name;
  EXPECT_EQ(SaveFileTypeFromName("a.avi", true, true), ioAVI);
  DocumentEngineActive() = true;
  EXPECT_EQ(SaveFileTypeFromName("a.PDF"), ioPDF);
  // the registry is asked last, and only when allowed
  RegisterFormat(502, "Extra", "EXTRA", true, true);
  EXPECT_EQ(SaveFileTypeFromName("a.extra"), 502);
  // With both flags off, the format registered just above is no longer found.
  EXPECT_EQ(SaveFileTypeFromName("a.extra", false, false), 0);
}

}  // namespace

namespace {

// Which built-in formats have a codec, and so a real reader and writer, and that detection
// asks only the formats that have a content probe of their own.
TEST_F(Registry, EntriesCarryTheirCodecs) {
  const TIOFileType withCodec[] = {ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP, ioPNG, ioTGA, ioPXM, ioJP2, ioJ2K, ioWEBP, ioHEIF, ioRAW};
  int codecs = 0;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    SCOPED_TRACE(f->FullName);
    EXPECT_EQ(f->TryFunction, nullptr);
    EXPECT_EQ(f->Format, FindFormat(f->FileType));
    const TVXCodec* codec = FindCodec(f->FileType);
    const bool expected = std::find(std::begin(withCodec), std::end(withCodec), f->FileType) != std::end(withCodec);
    EXPECT_EQ(codec != nullptr, expected);
    if (!codec) {
      // Without a codec both are null, whatever the entry declares; the cursor format below shows
      // this.
      EXPECT_EQ(f->Reader(), nullptr);
      EXPECT_EQ(f->Writer(), nullptr);
      continue;
    }
    ++codecs;
    EXPECT_EQ(f->Reader(), codec->Read);
    EXPECT_EQ(f->Writer(), codec->Write);
  }
  // The loop sees registered formats only; this count also catches a listed type that is missing
  // from the table.
  EXPECT_EQ(codecs, int(std::size(withCodec)));
  EXPECT_NE(FindFormatInfo(ioCUR)->ReadFunction, nullptr);  // declared readable, nothing reads it
  EXPECT_EQ(FindFormatInfo(ioCUR)->Reader(), nullptr);
  EXPECT_EQ(FindCodec(ioCUR), nullptr);

  // Through the imaging component WebP is declared read-only: its encoder is not offered.
  RegisterBuiltInFormats(true);
  EXPECT_NE(FindFormatInfo(ioWEBP)->Reader(), nullptr);
  EXPECT_EQ(FindFormatInfo(ioWEBP)->Writer(), nullptr);
}

// Consumes a byte of the stream. Detection has to rewind after it, which the test checks through
// Position().
bool ProbeSaysYes(TStream& s, TIOFileType) {
  char c = 0;
  return s.Read(&c, 1) == 1 && c == '@';
}
// Only its address is used here, to show that Reader() returns the added format's own function.
void ReadNothing(TStream&, TVXBitmap&, TIOParams&, TProgressRec& p) { CodecFail(p); }

TEST_F(Registry, DetectionAsksAnAddedFormatsProbe) {
  TVXFileFormatInfo f;
  f.FileType = 777;
  f.FullName = "At Sign";
  f.Extensions = "at";
  f.ReadFunction = ReadNothing;
  f.TryFunction = ProbeSaysYes;
  RegisterExtensionFormat(f);
  const std::uint8_t at[] = {'@', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  TBorrowedMemoryStream s(at, sizeof at);
  EXPECT_EQ(DetectStreamFormat(s), 777);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(FindFormatInfo(777)->Reader(), &ReadNothing);  // an added format's own functions
  const std::uint8_t other[] = {'#', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  TBorrowedMemoryStream t(other, sizeof other);
  // The probe says no and no built-in format recognises these bytes, so the result is 0, for
  // unknown.
  EXPECT_EQ(DetectStreamFormat(t), 0);
}

}  // namespace
