// EveryFormat: each format's declaration against the layers that read it (the registry, the
// name tables, detection, the picture classes, the options page) and, for a format with a
// codec, its writer, reader and header read against each other. Real files from other
// programs check the header reads too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "suite/io/codec.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"
#include "suite/io/vistrelio.h"
#include "tests/suite/io/codec_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string TestName(const ::testing::TestParamInfo<const TVXFormat*>& info) {
  std::string n;
  for (char c : std::string(info.param->Name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n + "_" + std::to_string(info.param->FileType);
}

// What a header read must give exactly as the full read does.
void ExpectSameHeader(const TIOParams& header, const TIOParams& full) {
  EXPECT_EQ(header.Orientation, full.Orientation);
  EXPECT_EQ(header.Width, full.Width);
  EXPECT_EQ(header.Height, full.Height);
  EXPECT_EQ(header.OriginalWidth, full.OriginalWidth);
  EXPECT_EQ(header.OriginalHeight, full.OriginalHeight);
  EXPECT_EQ(header.BitsPerSample, full.BitsPerSample);
  EXPECT_EQ(header.SamplesPerPixel, full.SamplesPerPixel);
  EXPECT_EQ(header.DpiX, full.DpiX);
  EXPECT_EQ(header.DpiY, full.DpiY);
  EXPECT_EQ(header.DpiStored, full.DpiStored);
  EXPECT_EQ(header.ImageCount, full.ImageCount);
  EXPECT_EQ(header.InputICCProfile, full.InputICCProfile);
  EXPECT_EQ(header.EXIF_Data, full.EXIF_Data);
  EXPECT_EQ(header.XMP_Info, full.XMP_Info);
  EXPECT_EQ(header.TIFF_Orientation, full.TIFF_Orientation);
}

// The header read and the full read of data with the declaration's codec; false when the full
// read fails (the header read must then have an answer too, checked by the caller).
bool ReadBoth(const TVXFormat& f, const std::vector<std::uint8_t>& data, TIOParams& header, TIOParams& full,
              bool& headerOk) {
  iotest::Codec h, r;
  TBorrowedMemoryStream hs(data.data(), data.size()), rs(data.data(), data.size());
  TVXBitmap empty, bmp;
  f.ReadHeader(hs, empty, header, h.rec);
  headerOk = !h.aborting;
  f.Read(rs, bmp, full, r.rec);
  if (headerOk && !r.aborting) {
    EXPECT_TRUE(empty.IsEmpty()) << "a header read decodes no pixels into its bitmap";
    EXPECT_EQ(empty.PixelFormat(), bmp.PixelFormat());
    EXPECT_TRUE(empty.ColorProfile() == bmp.ColorProfile());
  }
  return !r.aborting;
}

class EveryFormat : public ::testing::TestWithParam<const TVXFormat*> {
protected:
  void TearDown() override { RegisterBuiltInFormats(); }
};
// The formats with a codec, which reads and writes them.
using EveryCodec = EveryFormat;

TEST_P(EveryFormat, DeclarationAgreesWithTheRegistryAndTheDialogs) {
  const TVXFormat& f = *GetParam();
  EXPECT_EQ(FindFormat(f.FileType), &f) << "codes are unique";
  EXPECT_EQ(f.Extensions, UpperCase(f.Extensions));
  EXPECT_EQ(std::string(f.Extensions).find('.'), std::string::npos);
  // A codec never does more than the registry declares; a header read needs a reader.
  if (f.Read) {
    EXPECT_TRUE(f.CanRead);
  }
  if (f.Write) {
    EXPECT_TRUE(f.CanWrite);
  }
  if (f.ReadHeader) {
    EXPECT_NE(f.Read, nullptr);
  }
  EXPECT_EQ(FindCodec(f.FileType) != nullptr, f.Read || f.Write);

  for (const bool imaging : {false, true}) {
    SCOPED_TRACE(imaging ? "with the imaging component" : "without");
    RegisterBuiltInFormats(imaging);
    const TVXFileFormatInfo* e = FindFormatInfo(f.FileType);
    const bool listed = f.Listing == TVXListing::Always || (imaging && f.Listing == TVXListing::ImagingComponent);
    ASSERT_EQ(e != nullptr, listed);
    if (!e) continue;
    EXPECT_EQ(e->Format, &f);
    EXPECT_EQ(e->FullName, f.FullName);
    if (f.FileType != ioOTHER) {  // (99 takes WICFileTypes)
      EXPECT_EQ(e->Extensions, f.Extensions);
    }
    EXPECT_EQ(e->ReadFunction != nullptr, f.CanRead);
    EXPECT_EQ(e->WriteFunction != nullptr, f.CanWrite && !(imaging && f.ReadOnlyWithImagingComponent));
    EXPECT_EQ(e->Reader(), f.Read);
    if (e->WriteFunction) {
      EXPECT_EQ(e->Writer(), f.Write);
    }
  }

  // The save-name table.
  if (f.SaveByName) {
    for (const std::string& ext : SplitExtensions(f.Extensions))
      EXPECT_EQ(SaveFileTypeFromName("x." + LowerCase(ext)), f.SaveNameAvailable ? 0 : f.FileType) << ext;
  }

  // The options page and the picture class.
  TPreviewParam page;
  ASSERT_EQ(PreviewPageOfFileType(f.FileType, page), f.Page.has_value());
  if (f.Page) {
    EXPECT_EQ(page, *f.Page);
  }
  if (f.Picture.Class) {
    ASSERT_NE(f.Picture.ClassName, nullptr);
    EXPECT_STREQ(f.Picture.Class()->ClassName, f.Picture.ClassName);
    EXPECT_TRUE(f.Picture.Class()->InheritsFrom(TVXGraphicBase::ClassRec()));
    EXPECT_FALSE(SplitExtensions(f.Picture.Extensions).empty());
    auto picture = f.Picture.Class()->Create();
    EXPECT_EQ(static_cast<TVXGraphicBase*>(picture.get())->FileCode(), f.FileType);
  }

  // The save options: the declared default is the parameters' own, and every value the
  // declaration accepts lands in the field and reads back.
  const TIOParams defaults;
  for (const TVXSaveOption& o : f.SaveOptions) {
    SCOPED_TRACE(std::string(o.Param.Name));
    EXPECT_EQ(FindSaveOption(o.Param.Name)->Get, o.Get) << "one name, one field";
    EXPECT_TRUE(o.Param.Accepts(o.Param.Default));
    EXPECT_EQ(o.Get(defaults), o.Param.Default);
    for (const double v : {o.Param.Min, o.Param.Max}) {
      if (!o.Param.Accepts(v)) continue;
      TIOParams p;
      o.Set(p, v);
      EXPECT_EQ(o.Get(p), v);
      double parsed = -1;
      EXPECT_TRUE(o.Param.Parse(o.Param.Format(v), parsed));
      EXPECT_EQ(parsed, v);
    }
  }

  // A stream header names the format it was written for.
  for (const TVXStreamTag& t : f.StreamTags) {
    std::vector<std::uint8_t> data(64, 0);
    std::copy(t.Tag, t.Tag + std::strlen(t.Tag), data.begin());
    TBorrowedMemoryStream s(data.data(), data.size());
    EXPECT_EQ(DetectStreamFormat(s), f.FileType) << t.Tag;
  }
}

// Source images of the pixel formats the suite holds, with and without alpha.
std::vector<std::unique_ptr<TVXBitmap>> Sources() {
  std::vector<std::unique_ptr<TVXBitmap>> v;
  std::uint32_t seed = 7;
  for (TVXPixelFormat pf : {vx1g, vx8g, vx8p, vx16g, vx24RGB, vx32RGB, vx48RGB}) {
    for (const bool alpha : {false, true}) {
      if (alpha && (pf == vx1g || pf == vx8p || pf == vx32RGB)) continue;
      auto b = std::make_unique<TVXBitmap>();
      iotest::NoiseRows(*b, 37, 23, pf, seed += 11);
      if (pf == vx8p) {
        for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
        b->SetPaletteUsed(256);
      }
      if (alpha) {
        TVXBitmap* a = b->AlphaChannel();
        a->SetFull(false);
        for (int y = 0; y < a->Height(); ++y)
          for (int x = 0; x < a->Width(); ++x) a->Scanline(y)[x] = std::uint8_t(x * 7 + y);
      } else {
        b->RemoveAlphaChannel();
      }
      v.push_back(std::move(b));
    }
  }
  // A colour photograph with an ICC profile, which the formats that carry one store.
  auto withProfile = std::make_unique<TVXBitmap>();
  iotest::NoiseRows(*withProfile, 37, 23, vx24RGB, 99);
  withProfile->RemoveAlphaChannel();
  withProfile->SetColorProfile(TVXColorProfile::SRGBICC());
  v.push_back(std::move(withProfile));
  return v;
}

TEST_P(EveryCodec, WrittenImageIsReadBackItsHeaderAloneToo) {
  const TVXFormat& f = *GetParam();
  ASSERT_NE(f.ReadHeader, nullptr) << "a format that is read has a header read";
  for (auto& src : Sources()) {
    SCOPED_TRACE(std::to_string(int(src->PixelFormat())) + (src->HasAlphaChannel() ? " with alpha" : "") +
                 (src->ColorProfile().IsEmpty() ? "" : " with a profile"));
    TIOParams p;
    p.DpiX = p.DpiY = 150;
    const TVXPixelFormat before = src->PixelFormat();
    TVXBitmap copy(src.get());
    const std::vector<std::uint8_t> data = iotest::Write(f.FileType, *src, p);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(src->PixelFormat(), before) << "a save never changes the image";
    iotest::ExpectSameRows(*src, copy);

    TBorrowedMemoryStream s(data.data(), data.size());
    EXPECT_EQ(DetectStreamFormat(s), f.FileType) << "its own files are known by their content";
    TIOParams header, full;
    bool headerOk = false;
    ASSERT_TRUE(ReadBoth(f, data, header, full, headerOk));
    ASSERT_TRUE(headerOk);
    EXPECT_EQ(full.Width, 37);
    EXPECT_EQ(full.Height, 23);
    ExpectSameHeader(header, full);
    if (f.CarriesColorProfile && !src->ColorProfile().IsEmpty()) {
      EXPECT_EQ(full.InputICCProfile, src->ColorProfile().ICC()) << "the profile is stored";
    }
  }
}

TEST_P(EveryCodec, HeaderOfBrokenDataFailsCleanly) {
  const TVXFormat& f = *GetParam();
  ASSERT_NE(f.ReadHeader, nullptr);
  for (const std::vector<std::uint8_t>& data :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(3, 0xFF), std::vector<std::uint8_t>(100, 0)}) {
    iotest::Codec c;
    TIOParams p;
    TVXBitmap empty;
    TBorrowedMemoryStream s(data.data(), data.size());
    f.ReadHeader(s, empty, p, c.rec);
    EXPECT_TRUE(c.aborting) << data.size() << " bytes";
  }
}

// A file cut short (an unfinished copy or download) is refused with the one plain reason every
// reader gives, through the IO as the application and the batch tool read it, whether the cut
// falls in the header or in the image data; a header read that notices the cut says the same.
TEST_P(EveryCodec, ACutFileIsRefusedWithThePlainReason) {
  const TVXFormat& f = *GetParam();
  TVXBitmap photo;
  photo.Allocate(160, 120, vx24RGB);
  std::uint32_t seed = 5;
  for (int y = 0; y < photo.Height(); ++y)
    for (int x = 0; x < photo.Width(); ++x) {
      std::uint8_t* px = photo.Scanline(y) + 3 * x;
      seed = seed * 1103515245u + 12345u;
      px[0] = std::uint8_t(x + (seed >> 28));
      px[1] = std::uint8_t(2 * y + (seed >> 29));
      px[2] = std::uint8_t(x + y);
    }
  TIOParams wp;
  const std::vector<std::uint8_t> data = iotest::Write(f.FileType, photo, wp);
  ASSERT_GT(data.size(), 128u);
  for (const std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(64), data.size() / 2}) {
    SCOPED_TRACE(std::to_string(cut) + " of " + std::to_string(data.size()) + " bytes");
    TBorrowedMemoryStream s(data.data(), cut);
    TVistrelIO io;
    EXPECT_FALSE(io.LoadFromStream(s, f.FileType));
    EXPECT_EQ(io.LastError(), kVXFileEndsEarly);
    TBorrowedMemoryStream hs(data.data(), cut);
    TVistrelIO hio;
    if (!hio.LoadHeaderFromStream(hs, f.FileType)) {
      EXPECT_EQ(hio.LastError(), kVXFileEndsEarly) << "header read";
    }
  }
}

std::vector<const TVXFormat*> Formats(bool codecsOnly) {
  std::vector<const TVXFormat*> v;
  for (const TVXFormat* f : FormatDeclarations())
    if (!codecsOnly || (f->Read && f->Write)) v.push_back(f);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Declarations, EveryFormat, ::testing::ValuesIn(Formats(false)), TestName);
INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec, ::testing::ValuesIn(Formats(true)), TestName);

// No extension belongs to two formats, so the order of the name tables cannot matter, and no
// two formats share a save option's name unless they share its field.
TEST(Formats, NamesAreUnambiguous) {
  std::map<std::string, TIOFileType> owner;
  for (const TVXFormat* f : FormatDeclarations())
    for (const std::string& ext : SplitExtensions(f->Extensions)) {
      const auto [it, fresh] = owner.emplace(ext, f->FileType);
      EXPECT_TRUE(fresh) << ext << " of " << f->FileType << " and " << it->second;
    }
  std::map<std::string_view, const TVXSaveOption*> options;
  for (const TVXFormat* f : FormatDeclarations())
    for (const TVXSaveOption& o : f->SaveOptions) {
      const auto [it, fresh] = options.emplace(o.Param.Name, &o);
      if (!fresh) {
        EXPECT_EQ(it->second, &o) << o.Param.Name;
      }
    }
}

// Files other programs made: the header read of each gives what its full read gives.
TEST(Formats, HeaderReadOfRealFilesGivesWhatTheLoadGives) {
  std::vector<fs::path> files;
  for (const char* dir : {"/usr/lib/python3/dist-packages/skimage/data", "/usr/share/libjxl-testdata"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->file_size(ec) > (8u << 20)) continue;
      const TVXFileFormatInfo* info = FindFormatInfoByExtension(it->path().extension().string());
      if (info && info->Reader()) files.push_back(it->path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "python3-skimage and libjxl-testdata are not installed";
  std::sort(files.begin(), files.end());
  int compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    TVistrelIO io;
    const bool loaded = io.LoadFromFile(file.string(), true);
    const TIOParams full = io.Params();
    TVistrelIO head;
    const bool headerRead = head.LoadHeaderFromFile(file.string(), full.FileType ? full.FileType : FileTypeFromFileName(file.string()));
    if (!loaded) continue;  // a broken file among the test data: its header may still be whole
    ASSERT_TRUE(headerRead) << head.LastError();
    EXPECT_EQ(head.Params().FileType, full.FileType);
    ExpectSameHeader(head.Params(), full);
    EXPECT_EQ(head.Header()->PixelFormat(), io.VXBitmap()->PixelFormat());
    EXPECT_TRUE(head.Header()->ColorProfile() == io.VXBitmap()->ColorProfile());
    EXPECT_EQ(head.Warnings(), io.Warnings());
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
