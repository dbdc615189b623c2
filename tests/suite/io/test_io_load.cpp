/*
 * Checks how a load picks its format, reports its progress and fails. Small images are written to
 * a temporary folder, often under a misleading name, then loaded back through a TVistrelIO whose
 * events are logged. A load that goes by the name first and by the content second shows up in the
 * log as two pairs of "p100" and "finish". Other tests cover the image index in a file name, the
 * calls made on an attached view, reloading, message texts and the kind of failure a call leaves
 * behind.
 */
#include "tests/suite/io/io_fake_view.h"
#include "tests/suite/io/io_test_util.h"

using namespace iotest;

namespace {

// Records progress and finish events of an IO as a compact text.
struct EventLog {
  std::vector<std::string> items;
  // The handlers keep a pointer to this log, so it must stay where it is while io can still raise
  // events.
  void Hook(TVistrelIO& io) {
    io.OnProgress = [this](TObject*, int per) { items.push_back("p" + std::to_string(per)); };
    io.OnFinishWork = [this](TObject*) { items.push_back("finish"); };
  }
  // Only the final 100 and the finish events, in order.
  std::vector<std::string> Ends() const {
    // Intermediate percentages are dropped, so the tests do not depend on how many steps a codec
    // reports: p0, p40, p100, finish becomes p100, finish.
    std::vector<std::string> r;
    for (const auto& s : items)
      if (s == "p100" || s == "finish") r.push_back(s);
    return r;
  }
};

// Writes BMP content whatever the extension says, which is how the tests get a BMP called
// photo.jpg. A failed ASSERT here leaves only this helper, and the calling test goes on.
void MakeBmp(const std::string& file, int w = 9, int h = 4) {
  TVistrelIO io;
  FillPattern(*io.VXBitmap(), w, h, vx24RGB);
  io.SaveToFileBMP(file);
  ASSERT_FALSE(io.Aborting());
}

TEST(IOLoad, WrongExtensionSecondAttemptByContent) {
  TempDir dir;
  MakeBmp(dir / "photo.jpg");
  TVistrelIO io;
  EventLog ev;
  ev.Hook(io);
  ASSERT_TRUE(io.LoadFromFile(dir / "photo.jpg", true));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(io.Params().Filename, dir / "photo.jpg");
  EXPECT_EQ(io.VXBitmap()->Width(), 9);
  // The failed first attempt must leave no trace in the state once the second one succeeds.
  EXPECT_FALSE(io.Aborting());
  // one pair for the failed JPEG attempt and one for the BMP load
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish", "p100", "finish"}));
  EXPECT_EQ(io.ProgressTask(), vxtUnknown);
}

TEST(IOLoad, WrongExtensionWithoutContentCheck) {
  TempDir dir;
  MakeBmp(dir / "photo.jpg");
  TVistrelIO io;
  EventLog ev;
  ev.Hook(io);
  // With the content check off there is no second attempt, so the same file fails and logs a
  // single pair.
  EXPECT_FALSE(io.LoadFromFile(dir / "photo.jpg", false));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.LastError().empty());
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish"}));
}

TEST(IOLoad, NoExtensionLoadsByContentOnce) {
  TempDir dir;
  MakeBmp(dir / "picture");
  TVistrelIO io;
  EventLog ev;
  ev.Hook(io);
  ASSERT_TRUE(io.LoadFromFile(dir / "picture", true));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  // Without an extension there is no attempt by name to fail first, hence one pair and not two.
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish"}));
  // progress of the codec rises to 100
  ASSERT_FALSE(ev.items.empty());
  EXPECT_EQ(ev.items.front(), "p0");
}

TEST(IOLoad, UnknownEverythingAbortsOnce) {
  TempDir dir;
  WriteAll(dir / "notes.xyz", std::vector<std::uint8_t>(300, 'a'));
  TVistrelIO io;
  EventLog ev;
  ev.Hook(io);
  EXPECT_FALSE(io.LoadFromFile(dir / "notes.xyz", true));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish"}));
  // Emptied before the next call so that its events are counted alone.
  ev.items.clear();
  EXPECT_FALSE(io.LoadFromFile(dir / "notes.xyz", false));
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish"}));
  ev.items.clear();
  EXPECT_FALSE(io.LoadFromFile(std::string(), TIOFileType(0)));
  EXPECT_FALSE(io.LoadFromFileFormat(dir / "notes.xyz", 0));
  // Both calls above write to the same log, yet only one pair is expected, so one of them must
  // fail without raising events.
  EXPECT_EQ(ev.Ends(), (std::vector<std::string>{"p100", "finish"}));
}

TEST(IOLoad, ImageIndexInName) {
  TempDir dir;
  MakeBmp(dir / "scan.bmp");
  // Text after "::" that is not wholly a number counts as index 0, so "7x" gives 0 and not 7,
  // while a negative number is kept as it is.
  const struct { std::string suffix; int index; } cases[] = {{"::2", 2}, {"::abc", 0}, {"::-3", -3}, {"::", 0}, {"::7x", 0}};
  for (const auto& c : cases) {
    TVistrelIO io;
    // A value no case expects, so an index of 0 proves that the load wrote it.
    io.Params().ImageIndex = 99;
    EXPECT_TRUE(io.LoadFromFile(dir / "scan.bmp" + c.suffix, true)) << c.suffix;
    EXPECT_EQ(io.Params().ImageIndex, c.index) << c.suffix;
    EXPECT_EQ(io.Params().Filename, dir / "scan.bmp");
  }
  std::string name = "a::b::3";
  int index = -1;
  EXPECT_TRUE(TVistrelIO::SplitImageIndex(name, index));
  // The split is at the first "::", which leaves "b::3" as the index text; that is no number, so
  // the index becomes 0.
  EXPECT_EQ(name, "a");
  EXPECT_EQ(index, 0);
  name = "plain.tif";
  EXPECT_FALSE(TVistrelIO::SplitImageIndex(name, index));
}

TEST(IOLoad, FormatsWithoutCodecFailCleanly) {
  TempDir dir;
  WriteAll(dir / "x.psd", std::vector<std::uint8_t>(100, 0));
  WriteAll(dir / "x.dcm", std::vector<std::uint8_t>(200, 0));
  WriteAll(dir / "x.svg", std::vector<std::uint8_t>{'<', 's', 'v', 'g', '>'});
  WriteAll(dir / "x.cr2", std::vector<std::uint8_t>(64, 0));
  WriteAll(dir / "x.wbmp", std::vector<std::uint8_t>(8, 0));
  WriteAll(dir / "x.mp4", std::vector<std::uint8_t>(8, 0));
  for (const char* name : {"x.psd", "x.dcm", "x.svg", "x.cr2", "x.wbmp", "x.mp4"}) {
    TVistrelIO io;
    EventLog ev;
    ev.Hook(io);
    EXPECT_FALSE(io.LoadFromFile(dir / name, true)) << name;
    EXPECT_TRUE(io.Aborting()) << name;
    EXPECT_FALSE(io.LastError().empty()) << name;
    EXPECT_FALSE(ev.Ends().empty()) << name;
  }
  TVistrelIO io;
  // A format named by the caller can raise an exception here, where the loads above only return
  // false.
  EXPECT_THROW(io.LoadFromFile(dir / "x.psd", ioVXV), EVXException);
  EXPECT_FALSE(io.LoadFromFile("https://example.invalid/a.png", true));  // nothing is fetched
}

TEST(IOLoad, MissingFileRaisesFileError) {
  TempDir dir;
  TVistrelIO io;
  // This form lets the file error reach the caller, so code that uses it needs a handler as well
  // as a check of the result.
  EXPECT_THROW(io.LoadFromFile(dir / "absent.bmp"), EFileError);
  // with content detection a missing file is an unknown format
  EXPECT_FALSE(io.LoadFromFile(dir / "absent", true));
}

TEST(IOLoad, AutoAndStream) {
  TempDir dir;
  MakeBmp(dir / "a.tga");  // BMP content, Targa name
  TVistrelIO io;
  EXPECT_TRUE(io.LoadFromFileAuto(dir / "a.tga"));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  TMemoryStream s;
  ASSERT_TRUE(s.LoadFromFile(dir / "a.tga"));
  TVistrelIO st;
  // A stream carries no file name, so the format has to come from the bytes.
  EXPECT_TRUE(st.LoadFromStream(s));
  EXPECT_EQ(st.Params().FileType, ioBMP);
  EXPECT_EQ(st.VXBitmap()->Height(), 4);
  TMemoryStream junk(std::vector<std::uint8_t>(50, 7));
  EXPECT_FALSE(st.LoadFromStream(junk));
}

TEST(IOLoad, AttachedViewIsToldAndRepainted) {
  TempDir dir;
  MakeBmp(dir / "v.bmp");
  // Declared before io and so destroyed after it, because io keeps the address of the view.
  FakeView view;
  TVistrelIO io;
  io.SetAttachedVistrel(&view);
  EXPECT_EQ(view.listener, &io);
  EXPECT_EQ(io.VXBitmap(), &view.bitmap);
  ASSERT_TRUE(io.LoadFromFile(dir / "v.bmp"));
  EXPECT_EQ(view.bitmap.Width(), 9);
  // The order matters as well as the calls: the reason comes before the update, the modified mark
  // is cleared after the change, and everything falls between start and end.
  EXPECT_EQ(view.log, (std::vector<std::string>{"start0", "reason" + std::to_string(int(vxurIO)), "update", "change",
                                                "clearmodified", "end1"}));
  view.valid = false;
  EXPECT_THROW(io.LoadFromFile(dir / "v.bmp"), EVXException);
  view.valid = true;
  io.ViewBitmapChanged(1);  // the view goes away
  EXPECT_EQ(io.AttachedVistrel(), nullptr);
  // io must let go of the bitmap too, since it belongs to the view and would dangle once the view
  // is gone.
  EXPECT_NE(io.VXBitmap(), &view.bitmap);
  FakeView multi;
  multi.multi = true;
  io.SetAttachedVistrel(&multi);
  // A view with multi set is turned down quietly and nothing is attached, whereas an invalid one
  // raises an exception.
  EXPECT_EQ(io.AttachedVistrel(), nullptr);
  FakeView none;
  none.valid = false;
  EXPECT_THROW(io.SetAttachedVistrel(&none), EVXException);
}

TEST(IOLoad, ReloadImage) {
  TempDir dir;
  TVistrelIO io;
  EXPECT_FALSE(ReloadImage(io));  // never loaded
  MakeBmp(dir / "r.bmp", 5, 5);
  ASSERT_TRUE(io.LoadFromFile(dir / "r.bmp"));
  // Shrinks the image in memory, so a width of 5 afterwards can only come from reading the file
  // again.
  io.VXBitmap()->Allocate(2, 2, vx24RGB);
  EXPECT_TRUE(ReloadImage(io));
  EXPECT_EQ(io.VXBitmap()->Width(), 5);
  std::filesystem::remove(dir / "r.bmp");
  EXPECT_FALSE(ReloadImage(io));  // the file error is caught too
}

TEST(IOLoad, MessageTable) {
  EXPECT_EQ(VXErrorMessage(0), "Read Error");
  EXPECT_EQ(VXErrorMessage(4, 17), "Index out of bounds (17)");
  EXPECT_EQ(VXErrorMessage(8, 3), "Error creating GDI+ object (#3)");
  EXPECT_EQ(VXErrorMessage(12), "VXVect is Unavailable");
  EXPECT_EQ(VXErrorMessage(11, 11021), "Unexpected Error (#11021)");
  // 128 + 1 is 129, and its low seven bits are 1, the code for "Write Error".
  EXPECT_EQ(VXErrorMessage(128 + 1), "Write Error");  // only the low seven bits count
  TVistrelIO io;
  EXPECT_THROW(io.NotifyWorkStart(vxftAfterLoad), EVXException);
}

}  // namespace

namespace {

// The same with a PNG behind a JPEG name, when the PNG and JPEG codecs are built in.
TEST(IOLoad, PngNamedJpg) {
  const TVXCodec* png = FindCodec(ioPNG);
  // A codec may be present without a writer, and this test has to save a PNG first.
  if (!png || !png->Write || !FindCodec(ioJPEG)) GTEST_SKIP() << "PNG or JPEG codec not built";
  TempDir dir;
  TVistrelIO w;
  FillPattern(*w.VXBitmap(), 6, 6, vx24RGB);
  w.SaveToFile(dir / "p.png");
  ASSERT_FALSE(w.Aborting());
  std::filesystem::rename(dir / "p.png", dir / "photo.jpg");
  TVistrelIO io;
  EXPECT_FALSE(io.LoadFromFile(dir / "photo.jpg", false));
  EXPECT_TRUE(io.LoadFromFile(dir / "photo.jpg", true));
  EXPECT_EQ(io.Params().FileType, ioPNG);
  // PNG is lossless, so not one pixel may differ.
  EXPECT_EQ(CountDiff(*w.VXBitmap(), *io.VXBitmap()), 0);
}

// How a load or a save failed comes back typed, with its reason, from the call's own record.
TEST(IOFailure, EachWayOfFailingHasItsKindAndReason) {
  TempDir dir;
  {
    TVistrelIO io;
    FillPattern(*io.VXBitmap(), 64, 300, vx24RGB);
    io.SaveToFile(dir / "good.png");
    ASSERT_EQ(io.LastFailure(), TVXFailure::None) << io.LastError();
  }
  // The header promises 100 x 100 = 10000 bytes of pixels, but only 50 follow.
  std::string lying = "P5 100 100 255\n";
  lying += std::string(50, '\x7f');
  WriteAll(dir / "short.pgm", std::vector<std::uint8_t>(lying.begin(), lying.end()));
  // The settings are global, so each case puts them back right after its load, before any check
  // can fail.
  const TVXGlobalSettings saved = VXGlobalSettings();
  TVXStopToken stop;
  struct TCase {
    const char* name;
    const char* file;
    TVXFailure failure;
    const char* reason;  // the start of LastError
  } cases[] = {
      {"read", "good.png", TVXFailure::None, ""},
      {"data short of its header", "short.pgm", TVXFailure::Failed, "the file ends before its image data does"},
      {"no storage for the image", "good.png", TVXFailure::OutOfMemory, "Not enough memory"},
      {"stopped", "good.png", TVXFailure::Stopped, "interrupted"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVistrelIO io;
    // Every case gets the token but only one requests a stop, so the others also show that an idle
    // token does not disturb a load.
    io.SetStopToken(&stop);
    if (c.failure == TVXFailure::Stopped) stop.Request();
    if (c.failure == TVXFailure::OutOfMemory) {
      VXGlobalSettings().MaxMemoryBlock = 1;
      VXGlobalSettings().AutoLocateOnDisk = false;
    }
    const bool ok = io.LoadFromFile(dir / c.file);
    VXGlobalSettings() = saved;
    stop.Reset();
    EXPECT_EQ(ok, c.failure == TVXFailure::None);
    EXPECT_EQ(io.LastFailure(), c.failure);
    // rfind with position 0 tests only the start of the text, so details may follow the reason. An
    // empty reason matches any text.
    EXPECT_EQ(io.LastError().rfind(c.reason, 0), 0u) << io.LastError();
  }

  // A stopped save leaves the old file as it was; the next call starts afresh.
  TVistrelIO io;
  ASSERT_TRUE(io.LoadFromFile(dir / "good.png"));
  // Three bytes that are no PNG, so any write to the file by the stopped save would show.
  WriteAll(dir / "old.png", {'o', 'l', 'd'});
  io.SetStopToken(&stop);
  stop.Request();
  io.SaveToFile(dir / "old.png");
  EXPECT_EQ(io.LastFailure(), TVXFailure::Stopped);
  EXPECT_EQ(ReadAll(dir / "old.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  stop.Reset();
  // The same io and token are used again, so neither the stop nor the recorded failure may carry
  // over into this call.
  io.SaveToFile(dir / "old.png");
  EXPECT_EQ(io.LastFailure(), TVXFailure::None) << io.LastError();
}

}  // namespace
