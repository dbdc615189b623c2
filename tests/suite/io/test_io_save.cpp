/*
 * Checks that saving through TVistrelIO either replaces the target completely or leaves it and its
 * folder untouched. The IOSave fixture registers small fake encoders that fail, throw, write
 * nothing, succeed or record the pixel format they receive, so each outcome can be provoked by a
 * file extension. Tests then compare the file bytes, the folder listing, Params and the events.
 * The remaining cases cover how the format is chosen, stream headers, attached views, symbolic
 * links and the refusal of DoPreviews when no dialog exists.
 */
#include <sys/stat.h>

#include "tests/suite/io/io_fake_view.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// An encoder that writes some bytes and then fails, and one that throws half way.
void FailingWriter(TStream& s, TVXBitmap&, TIOParams&, TProgressRec& p) {
  // Bytes go out before the failure, so a save that wrote straight to the target would be caught
  // by the damaged old file.
  s.WriteBuffer("partial", 7);
  CodecFail(p);
}
void ThrowingWriter(TStream& s, TVXBitmap&, TIOParams&, TProgressRec&) {
  s.WriteBuffer("partial", 7);
  throw EFileError("disk full");
}
// Reports no failure yet produces nothing; the save has to treat the empty output itself as an
// error.
void EmptyWriter(TStream&, TVXBitmap&, TIOParams&, TProgressRec&) {}
void GoodWriter(TStream& s, TVXBitmap&, TIOParams&, TProgressRec&) { s.WriteBuffer("GOOD", 4); }
// Encoders are plain function pointers without state, so the observed format is handed to the test
// through this global. It keeps the value of the latest PeekWriter call.
TVXPixelFormat gSeen = vxNull;
void PeekWriter(TStream& s, TVXBitmap& b, TIOParams&, TProgressRec&) {
  gSeen = b.PixelFormat();
  s.WriteBuffer("PEEK", 4);
}

class IOSave : public ::testing::Test {
protected:
  void SetUp() override {
    // The built-in list is set up first and the test formats are added to it. Their extensions are
    // registered in capitals while the tests use small letters, so lookup must ignore case.
    RegisterBuiltInFormats();
    for (auto [code, ext, fn] : {std::tuple{600, "FAILS", &FailingWriter}, std::tuple{601, "THROWS", &ThrowingWriter},
                                 std::tuple{602, "EMPTY", &EmptyWriter}, std::tuple{603, "GOOD", &GoodWriter},
                                 std::tuple{604, "PEEK", &PeekWriter}}) {
      TVXFileFormatInfo f;
      f.FileType = code;
      f.FullName = ext;
      f.Extensions = ext;
      f.WriteFunction = fn;
      RegisterExtensionFormat(f);
    }
    FillPattern(*io.VXBitmap(), 8, 8, vx24RGB);
  }
  // Restores the built-in list so that codes 600 to 604 are not seen by tests that run later in
  // the same process.
  void TearDown() override { RegisterBuiltInFormats(); }
  TempDir dir;
  TVistrelIO io;
};

TEST_F(IOSave, FailedSaveKeepsTheOldFileAndLeavesNothingElse) {
  for (const char* ext : {"fails", "throws", "empty"}) {
    const std::string target = dir / (std::string("keep.") + ext);
    WriteAll(target, {'o', 'l', 'd'});
    if (std::string(ext) == "throws") EXPECT_THROW(io.SaveToFile(target), EFileError);
    else io.SaveToFile(target);
    EXPECT_TRUE(io.Aborting()) << ext;
    EXPECT_EQ(ReadAll(target), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << ext;
    // The target must be the only entry, which also proves that no temporary file was left beside
    // it.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{target.substr(target.rfind('/') + 1)})) << ext;
    // Each round needs an empty folder, or the listing of the next one would contain this file
    // too.
    std::filesystem::remove(target);
  }
  // a failed save to a new name creates no file
  io.SaveToFile(dir / "new.fails");
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(Listing(dir).empty());
}

TEST_F(IOSave, SuccessReplacesAndKeepsTheMode) {
  const std::string target = dir / "out.good";
  WriteAll(target, {'o', 'l', 'd'});
  ::chmod(target.c_str(), 0640);
  io.SaveToFile(target);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(ReadAll(target), (std::vector<std::uint8_t>{'G', 'O', 'O', 'D'}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The replaced file keeps its 0640, although the new content was not written into the old file
  // directly.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"out.good"}));
  EXPECT_EQ(io.Params().FileType, 603);
  EXPECT_EQ(io.Params().Filename, target);
  // a new file gets the mode the umask allows, not the private mode of the temporary file
  const mode_t mask = ::umask(0022);
  io.SaveToFile(dir / "fresh.good");
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "fresh.good").c_str(), &st), 0);
  // 0666 without the bits of umask 0022 is 0644. The umask belongs to the whole process, which is
  // why it is set for this one save and put back at once.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(IOSave, FormatFromNameAndFallbacks) {
  io.SaveToFile(dir / "out.bmp");
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(ReadAll(dir / "out.bmp")[0], 'B');
  // the name decides over Params.FileType; an explicit format decides over the name
  io.SaveToFile(dir / "out.tga");
  EXPECT_EQ(io.Params().FileType, ioTGA);
  io.SaveToFile(dir / "really_bmp.tga", ioBMP);
  EXPECT_EQ(ReadAll(dir / "really_bmp.tga")[0], 'B');
  // unknown extension: Params.FileType, else JPEG
  io.Params().FileType = ioPCX;
  io.SaveToFile(dir / "out.xyz");
  // A PCX file starts with the byte 10, so this shows that Params.FileType decided.
  EXPECT_EQ(ReadAll(dir / "out.xyz")[0], 10);
  io.Params().FileType = 0;
  io.SaveToFile(dir / "out2.xyz");
  // The JPEG codec is optional in a build. Without an encoder the fallback must abort, not write
  // some other format.
  const TVXCodec* jpeg = FindCodec(ioJPEG);
  if (jpeg && jpeg->Write) {
    EXPECT_FALSE(io.Aborting());
    // A JPEG stream opens with the marker FF D8.
    EXPECT_EQ(ReadAll(dir / "out2.xyz")[0], 0xFF);
    EXPECT_EQ(io.Params().FileType, ioJPEG);
  } else {
    EXPECT_TRUE(io.Aborting());
  }
  io.SaveToFile("");  // nothing happens
}

// A format added from outside gets 1-bit or 24-bit pixels; the user's image keeps its format.
TEST_F(IOSave, ExtensionFormatGetsAConvertedCopy) {
  // 8-bit grey is neither 1-bit nor 24-bit, so the encoder must see a 24-bit copy while the user's
  // bitmap stays grey. The 1-bit image below goes through as it is.
  FillPattern(*io.VXBitmap(), 5, 5, vx8g);
  io.SaveToFile(dir / "a.peek");
  EXPECT_EQ(gSeen, vx24RGB);
  EXPECT_EQ(io.VXBitmap()->PixelFormat(), vx8g);
  FillPattern(*io.VXBitmap(), 5, 5, vx1g);
  io.SaveToFile(dir / "b.peek");
  EXPECT_EQ(gSeen, vx1g);
}

TEST_F(IOSave, UnsupportedWritesNothing) {
  for (const char* name : {"a.cur", "a.emf", "a.dng", "a.psd", "a.ico", "a.vxn"}) {
    io.SaveToFile(dir / name);
    EXPECT_TRUE(io.Aborting()) << name;
    EXPECT_FALSE(io.LastError().empty()) << name;
  }
  EXPECT_TRUE(Listing(dir).empty());
  EXPECT_THROW(io.SaveToFile(dir / "a.vxv"), EVXException);
}

TEST_F(IOSave, InvalidBitmap) {
  TVistrelIO empty;
  EXPECT_THROW(empty.SaveToFile(dir / "e.bmp"), EVXException);
  FakeView view;
  TVistrelIO viewed;
  viewed.SetAttachedVistrel(&view);
  // The view turns invalid only after attaching, because attaching an invalid one already raises
  // an exception.
  view.valid = false;
  EXPECT_THROW(viewed.SaveToFile(dir / "v.bmp"), EVXException);
  EXPECT_TRUE(Listing(dir).empty());
}

TEST_F(IOSave, NotificationsOfASave) {
  std::vector<std::string> ev;
  io.OnProgress = [&](TObject*, int per) { if (per == 100) ev.push_back("p100"); };
  io.OnFinishWork = [&](TObject*) { ev.push_back("finish"); };
  FakeView view;
  TVistrelIO viewed;
  viewed.SetAttachedVistrel(&view);
  FillPattern(view.bitmap, 4, 4, vx24RGB);
  viewed.SaveToFile(dir / "v.pcx");
  // Saving only reads the bitmap, so the view gets the start and end calls but no update, change
  // or cleared modified flag.
  EXPECT_EQ(view.log, (std::vector<std::string>{"start2", "end3"}));
  io.SaveToFile(dir / "a.bmp");
  EXPECT_EQ(ev, (std::vector<std::string>{"p100", "finish"}));
  EXPECT_EQ(io.ProgressTask(), vxtUnknown);
}

TEST_F(IOSave, StreamRoundTripWithHeader) {
  io.SetStreamHeaders(true);
  TMemoryStream s;
  io.SaveToStream(s, ioPCX);
  ASSERT_FALSE(io.Aborting());
  const auto& d = s.Data();
  // 140 is the 12-byte stream header plus the 128-byte PCX header, so anything above it is image
  // data.
  ASSERT_GT(d.size(), 140u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "PCX2");
  // The length is little-endian and leaves out the 12 header bytes: a stream of 300 bytes stores
  // 288, as 20 01 00 00. The last byte is widened before the shift, since shifting an int by 24
  // could reach the sign bit.
  const std::uint32_t len = d[8] | (d[9] << 8) | (d[10] << 16) | (std::uint32_t(d[11]) << 24);
  EXPECT_EQ(len, d.size() - 12);
  // Writing left the position at the end, and loading starts at the current position.
  s.SetPosition(0);
  TVistrelIO back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.Params().FileType, ioPCX);
  EXPECT_EQ(CountDiff(*io.VXBitmap(), *back.VXBitmap()), 0);
  // formats without a header tag are written plain
  TMemoryStream b;
  io.SaveToStream(b, ioBMP);
  EXPECT_EQ(b.Data()[0], 'B');
}

}  // namespace

namespace {

TEST(IOSaveAfterLoad, SaveByNameAfterJpegLoad) {
  const TVXCodec* png = FindCodec(ioPNG);
  const TVXCodec* jpg = FindCodec(ioJPEG);
  if (!png || !png->Write || !jpg || !jpg->Write) GTEST_SKIP() << "PNG or JPEG codec not built";
  TempDir dir;
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 16, 16, vx24RGB);
  io.SaveToFile(dir / "in.jpg");
  ASSERT_TRUE(io.LoadFromFile(dir / "in.jpg"));
  ASSERT_EQ(io.Params().FileType, ioJPEG);
  // The load left JPEG in Params.FileType; the extension of the new name has to win over it.
  io.SaveToFile(dir / "out.png");
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioPNG);
  EXPECT_EQ(io.Params().Filename, dir / "out.png");
  // The PNG signature has 'P' as its second byte, after 0x89.
  EXPECT_EQ(ReadAll(dir / "out.png")[1], 'P');
}

}  // namespace

namespace {

TEST(IOSaveLinks, SavingThroughASymlinkReplacesItsTarget) {
  TempDir dir;
  WriteAll(dir / "real.bmp", {'o', 'l', 'd'});
  std::filesystem::create_symlink(dir / "real.bmp", dir / "link.bmp");
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), 3, 3, vx24RGB);
  io.SaveToFile(dir / "link.bmp");
  EXPECT_FALSE(io.Aborting());
  // Replacing a file by renaming would swap the link itself for a regular file, so the save has to
  // resolve the link first.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(ReadAll(dir / "real.bmp")[0], 'B');
  EXPECT_THROW(io.SaveToFile(dir.path().string() + "/"), EFileError);  // a folder is no file
}

// Without a view layer there is no options dialog: DoPreviews refuses and leaves the bitmap
// in its own pixel format.
TEST(IOPreviewsWithoutDialog, RefusesAndKeepsThePixelFormat) {
  // The test means something only while no dialog factory is installed, so it stops here if one
  // is.
  ASSERT_FALSE(VXPreviewsDialogFactory());
  TVXBitmap b;
  ASSERT_TRUE(b.Allocate(4, 3, vx8g));
  TVistrelIO io(&b);
  EXPECT_FALSE(io.DoPreviews({ppJPEG}));
  EXPECT_EQ(b.PixelFormat(), vx8g);
}

}  // namespace
