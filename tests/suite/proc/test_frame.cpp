// The processing component's frame: creation and links, format preparation, automatic undo,
// events, the region of interest through a view's selection mask, and the selection mask itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proc/vistrelproc.h"

namespace {

// Fills a bitmap with bytes that tell every pixel and channel apart.
void Pattern(TVXBitmap& b) {
  // Whole bytes per pixel, so a format below 8 bits gives 0 and nothing would be written. The loop
  // counts bytes, not pixels: in a 24-bit bitmap pixel (2, 1) starts at byte 6 and gets 6 * 7 + 13
  // + 1 = 56, then 63 and 70.
  const int bpp = PixelFormatBits(b.PixelFormat()) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < b.Width() * bpp; ++x) r[x] = std::uint8_t(x * 7 + y * 13 + 1);
  }
}

std::vector<std::uint8_t> Bytes(TVXBitmap& b) {
  // Rounds up to whole bytes, so narrow formats keep their last partial byte: 5 pixels of 1 bit
  // give (5 + 7) / 8 = 1, 5 pixels of 24 bits give 15. Anything in the row beyond that is left
  // out, so padding cannot upset a comparison.
  const int n = (b.Width() * PixelFormatBits(b.PixelFormat()) + 7) / 8;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.Scanline(y);
    out.insert(out.end(), r, r + n);
  }
  return out;
}

// Steps three bytes per pixel, so the bitmap must be 24-bit and (x, y) inside it.
TRGB Px(TVXBitmap& b, int x, int y) {
  const std::uint8_t* r = b.Scanline(y);
  return TRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
}

TRGB Inverted(TRGB p) { return TRGB{std::uint8_t(255 - p.b), std::uint8_t(255 - p.g), std::uint8_t(255 - p.r)}; }

// What the core of the test filter was handed.
struct CoreSeen {
  // Stays false when the begin step refuses the image, which is how the tests tell a refusal from
  // a run.
  bool ran = false;
  int width = 0, height = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // True when the frame handed out a bitmap other than the attached one, as it does for a mask
  // selection.
  bool separateCopy = false;
  TVXTask taskDuringCore = vxtUnknown;
};

struct FilterOptions {
  TVXPixelFormats formats{vx24RGB};
  // Passed to the begin step as the undo operation; with -1 no snapshot is taken even when
  // automatic undo is on.
  int opId = 10;
  // Throws after the first row has been inverted, so the failure comes with the work half done and
  // one progress report made.
  bool failInCore = false;
  bool invertAlpha = false;
};

// A tiny filter framed like every real one: inverts the bytes of the region it is given.
CoreSeen InvertFilter(TVistrelProc& p, const FilterOptions& o = {}) {
  int x1, y1, x2, y2;
  TVXBitmap* bmp = nullptr;
  TVXMask* mask = nullptr;
  CoreSeen seen;
  // A false return means there is nothing to process: the filter leaves at once, without the end
  // step or the finish event. A missing bitmap raises from here instead.
  if (!p.BeginImageProcessing(o.formats, x1, y1, x2, y2, VXMessageWord(vxmwAutoEnhance), bmp, mask, o.opId, true))
    return seen;
  // Taken before the end step, because the task is back to vxtUnknown afterwards. The values are
  // matched by position, so they must follow the field order of CoreSeen.
  seen = CoreSeen{true, bmp->Width(), bmp->Height(), x1, y1, x2, y2, bmp != p.AttachedVXBitmap(), p.ProgressTask()};
  const int bpp = PixelFormatBits(bmp->PixelFormat()) / 8;
  int last = -1;
  for (int y = y1; y < y2; ++y) {
    // The loop itself never reaches 100: five rows give 0, 20, 40, 60 and 80. The closing 100 that
    // the tests expect comes from the frame's calls after the loop.
    ReportProgress(&p, (y - y1) * 100 / (y2 - y1), last, p.OnProgress);
    std::uint8_t* r = bmp->Scanline(y);
    // x1 and x2 are pixels with x2 exclusive; scaling both by bpp covers every channel of the
    // region and nothing beside it.
    for (int x = x1 * bpp; x < x2 * bpp; ++x) r[x] = std::uint8_t(255 - r[x]);
    if (o.failInCore) throw EVXException("core failed");
  }
  if (o.invertAlpha)
    for (int y = y1; y < y2; ++y) {
      // The alpha plane has one byte per pixel, so x is used here without the bpp factor.
      std::uint8_t* a = bmp->AlphaChannel()->Scanline(y);
      for (int x = x1; x < x2; ++x) a[x] = std::uint8_t(255 - a[x]);
    }
  // An exception in the core skips both closing calls, which is why a failed filter leaves the
  // task at vxtProcessing and logs no finish.
  p.EndImageProcessing(bmp, mask);
  p.NotifyFinishWork();
  return seen;
}

// Records every event of a component in order.
struct EventLog {
  std::vector<std::string> events;
  // The handlers hold pointers to this log and to the component, so both must stay in place while
  // events can arrive. The sender is checked inside the logged text: a wrong one shows up as a
  // mismatch in the expected list.
  void Hook(TVistrelProc& p) {
    p.OnProgress = [this, &p](TObject* s, int per) {
      events.push_back(s == &p ? "progress " + std::to_string(per) : "progress from stranger");
    };
    p.OnFinishWork = [this, &p](TObject* s) { events.push_back(s == &p ? "finish" : "finish from stranger"); };
  }
};

class FakeView : public IVXProcView {
public:
  // The mask has the size of the bitmap, so mask and image coordinates are the same.
  FakeView(int w, int h) : bitmap(w, h, vx24RGB, -1, 255), mask(w, h, 1) { Pattern(bitmap); }

  TVXBitmap* CurrentBitmap() override { return layerHasBitmap ? &bitmap : nullptr; }
  bool CurrentLayerHasBitmap() override { return layerHasBitmap; }
  int CurrentLayerIndex() override { return 0; }
  int LayerCount() override { return 1; }
  TVXBitmap* LayerBitmap(int index) override { return index == 0 ? &bitmap : nullptr; }
  // Returned even while HasSelection is false, so a component that looked at the mask alone would
  // pick up a selection that is drawn but not active.
  TVXMask* SelectionMask() override { return &mask; }
  bool HasSelection() override { return selection; }
  // Only counted, not added to calls, so the exact comparison of calls does not depend on how
  // often the component waits.
  void WaitForImageReady() override { ++waits; }
  void SetUpdateReason(TVXUpdateReason reason) override { calls.push_back("reason " + std::to_string(reason)); }
  void Update() override { calls.push_back("update"); }
  void ImageChange(int changeSource) override { calls.push_back("change " + std::to_string(changeSource)); }
  // Kept apart from calls, so that task changes and update notifications can each be compared as a
  // list of their own.
  void RecordProgressTask(TVXTask task) override { tasks.push_back(task); }

  TVXBitmap bitmap;
  TVXMask mask;
  bool selection = false;
  bool layerHasBitmap = true;
  int waits = 0;
  std::vector<std::string> calls;
  std::vector<TVXTask> tasks;
};

}  // namespace

TEST(ProcFrame, CreateDefaultsDependOnOwner) {
  TObject owner;
  TVistrelProc owned(&owner);
  TVistrelProc alone;
  for (TVistrelProc* p : {&owned, &alone}) {
    // A new component has a bitmap of its own before anything is attached.
    EXPECT_NE(p->AttachedVXBitmap(), nullptr);
    EXPECT_EQ(p->UndoLimit(), 1);
    EXPECT_TRUE(p->AutoConvertFormat());
    EXPECT_EQ(p->ProgressTask(), vxtUnknown);
    EXPECT_EQ(p->UndoLocation(), vxFile);
    EXPECT_EQ(p->AttachedVistrel(), nullptr);
    EXPECT_FALSE(p->CanUndo());
  }
  // The owner makes the difference: many tests below create one just to have automatic undo
  // switched on.
  EXPECT_TRUE(owned.AutoUndo());
  EXPECT_FALSE(alone.AutoUndo());
}

TEST(ProcFrame, CreateFromBitmapBorrowsTheBitmap) {
  TVXBitmap bmp(6, 4, vx24RGB, -1, 255);
  Pattern(bmp);
  const auto before = Bytes(bmp);
  {
    // The inner scope destroys the component before the bitmap is read again, which would fail if
    // the component owned it.
    auto p = TVistrelProc::CreateFromBitmap(&bmp);
    EXPECT_FALSE(p->AutoUndo());
    EXPECT_EQ(p->AttachedVXBitmap(), &bmp);
    InvertFilter(*p);
  }
  // Still alive after the component is gone, and processed in place.
  ASSERT_EQ(bmp.Width(), 6);
  const auto after = Bytes(bmp);
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], 255 - before[i]) << i;
}

TEST(ProcFrame, NoBitmapRaisesBeforeAnySnapshotOrEvent) {
  TObject owner;
  // The owner turns on automatic undo, so a count of 0 below shows that the exception came before
  // the snapshot and not that snapshots were off.
  TVistrelProc p(&owner);
  p.SetUndoLimit(5);
  p.SetAttachedVXBitmap(nullptr);
  EXPECT_EQ(p.AttachedVXBitmap(), nullptr);
  EventLog log;
  log.Hook(p);
  try {
    InvertFilter(p);
    // FAIL returns from the test, so the checks after the try block run only once the exception
    // has been caught.
    FAIL() << "no exception";
  } catch (const EVXException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(p.ProgressTask(), vxtUnknown);
}

TEST(ProcFrame, OtherFormatsAreConvertedAndStayConverted) {
  for (TVXPixelFormat pf : {vx32RGB, vx8g, vx8p, vx1g, vx48RGB}) {
    // Adds the format to any failure message in this round of the loop.
    SCOPED_TRACE(pf);
    TVXBitmap bmp(5, 3, pf, 0, 255);
    auto p = TVistrelProc::CreateFromBitmap(&bmp);
    const CoreSeen seen = InvertFilter(*p);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(bmp.PixelFormat(), vx24RGB);
    EXPECT_EQ(bmp.Width(), 5);
    EXPECT_EQ(bmp.Height(), 3);
  }
  // An accepted format is left as it is.
  TVXBitmap bmp(5, 3, vx32RGB, 0, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  FilterOptions both;
  // With both formats accepted the 32-bit image needs no conversion, although auto conversion is
  // on by default.
  both.formats = {vx24RGB, vx32RGB};
  EXPECT_TRUE(InvertFilter(*p, both).ran);
  EXPECT_EQ(bmp.PixelFormat(), vx32RGB);
}

// A conversion that cannot get the memory fails the filter and says so, instead of a filter that
// seems to have run but left the image as it was.
TEST(ProcFrame, AConversionWithoutMemoryFailsTheFilterAndKeepsTheImage) {
  // The settings are global, so they are saved whole and put back for the tests that follow.
  const TVXGlobalSettings saved = VXGlobalSettings();
  TVXBitmap bmp(5, 3, vx8g, 0, 255);
  Pattern(bmp);
  const auto before = Bytes(bmp);
  // The bitmap already exists at this point; the limit of 1 together with no move to disk leaves
  // the 24-bit conversion nowhere to put its pixels.
  VXGlobalSettings().MaxMemoryBlock = 1;
  VXGlobalSettings().AutoLocateOnDisk = false;
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  bool ran = true;
  EXPECT_THROW(ran = InvertFilter(*p).ran, EOutOfMemory);
  // Restored before the checks. EXPECT_THROW does not leave the test when it fails, so this line
  // is reached in either case.
  VXGlobalSettings() = saved;
  // The exception leaves InvertFilter before the assignment, so the initial true must survive.
  EXPECT_TRUE(ran);  // not reached
  EXPECT_EQ(bmp.PixelFormat(), vx8g);
  EXPECT_EQ(Bytes(bmp), before);
}

TEST(ProcFrame, WithoutAutoConvertARefusedFormatIsLeftAloneButStillSnapshotted) {
  TObject owner;
  TVistrelProc p(&owner);
  p.SetUndoLimit(5);
  TVXBitmap bmp(5, 3, vx32RGB, -1, 255);
  Pattern(bmp);
  const auto before = Bytes(bmp);
  p.SetAttachedVXBitmap(&bmp);
  p.SetAutoConvertFormat(false);
  EventLog log;
  log.Hook(p);
  // Refusal is a quiet return and not an exception: no conversion, no event and no task left
  // behind.
  EXPECT_FALSE(InvertFilter(p).ran);
  EXPECT_EQ(bmp.PixelFormat(), vx32RGB);
  EXPECT_EQ(Bytes(bmp), before);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(p.ProgressTask(), vxtUnknown);
  EXPECT_EQ(p.UndoCount(), 1);  // the snapshot comes before the format check
}

TEST(ProcFrame, ProgressEndsWithHundredThenOneFinish) {
  TVXBitmap bmp(4, 5, vx24RGB, -1, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  EventLog log;
  log.Hook(*p);
  const CoreSeen seen = InvertFilter(*p);
  EXPECT_EQ(seen.taskDuringCore, vxtProcessing);
  EXPECT_EQ(p->ProgressTask(), vxtUnknown);
  const std::vector<std::string> expected = {"progress 0",  "progress 20", "progress 40", "progress 60",
                                             "progress 80", "progress 100", "finish"};
  // Comparing the whole list also proves that 100 and the finish each come once and that nothing
  // follows the finish.
  EXPECT_EQ(log.events, expected);
}

TEST(ProcFrame, FailingCoreLeavesTaskAndRaisesNoFinish) {
  TVXBitmap bmp(4, 5, vx24RGB, -1, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  EventLog log;
  log.Hook(*p);
  FilterOptions o;
  o.failInCore = true;
  EXPECT_THROW(InvertFilter(*p, o), EVXException);
  // Nothing resets the task after an exception; the next complete run does, as the end of this
  // test shows.
  EXPECT_EQ(p->ProgressTask(), vxtProcessing);
  EXPECT_EQ(log.events, std::vector<std::string>{"progress 0"});
  // The component is still usable afterwards.
  EXPECT_TRUE(InvertFilter(*p).ran);
  EXPECT_EQ(p->ProgressTask(), vxtUnknown);
}

TEST(ProcFrame, AutoUndoSavesOneCaptionedSnapshotPerFilter) {
  TObject owner;
  TVistrelProc p(&owner);
  // The default limit is 1, which could not hold the two snapshots expected below.
  p.SetUndoLimit(10);
  TVXBitmap bmp(4, 4, vx24RGB, -1, 255);
  Pattern(bmp);
  const auto original = Bytes(bmp);
  p.SetAttachedVXBitmap(&bmp);

  InvertFilter(p);
  InvertFilter(p);
  // Index 0 is the newest snapshot, so index 1 is the one taken before the first filter.
  ASSERT_EQ(p.UndoCount(), 2);
  EXPECT_EQ(p.UndoCaptions(0), "Auto-Enhance");
  EXPECT_EQ(p.UndoCaptions(1), "Auto-Enhance");
  TVXUndoSource src;
  int op, index;
  std::string caption;
  p.GetUndoInfo(0, src, op, caption, index);
  EXPECT_EQ(src, vxuImage);
  EXPECT_EQ(op, 10);

  // The oldest snapshot holds the image before the first filter.
  p.UndoAt(1, false);
  EXPECT_EQ(Bytes(bmp), original);

  FilterOptions noUndo;
  noUndo.opId = -1;
  InvertFilter(p, noUndo);
  // Still 2: restoring a snapshot by index did not remove any, and the operation -1 added none.
  EXPECT_EQ(p.UndoCount(), 2);
  // The second way to suppress a snapshot: the operation is the usual 10 again, but the
  // component's own switch is off.
  p.SetAutoUndo(false);
  InvertFilter(p);
  EXPECT_EQ(p.UndoCount(), 2);
}

TEST(ProcFrame, SelectionMaskRestrictsTheFilterToSelectedPixels) {
  FakeView view(12, 10);
  // An L-shaped selection whose bounding box is (3, 2)..(8, 6).
  view.mask.SetRectangle(3, 2, 5, 6);
  // The second rectangle extends the first one's bottom row to the right. The box then holds
  // unselected pixels, such as (8, 2), which must come out unchanged although the filter inverts
  // them in its copy.
  view.mask.SetRectangle(6, 5, 8, 6);
  view.selection = true;
  TVXBitmap original(&view.bitmap);
  TVistrelProc p;
  p.SetAttachedVistrel(&view);
  EXPECT_EQ(p.AttachedVXBitmap(), &view.bitmap);

  const CoreSeen seen = InvertFilter(p);
  ASSERT_TRUE(seen.ran);
  EXPECT_TRUE(seen.separateCopy);
  // Mask boxes include their last pixel: 8 - 3 + 1 = 6 wide and 6 - 2 + 1 = 5 high. The region
  // handed to the filter is relative to the copy, so it runs from (0, 0) to the exclusive corner
  // (6, 5).
  EXPECT_EQ(seen.width, 6);
  EXPECT_EQ(seen.height, 5);
  EXPECT_EQ(seen.x1, 0);
  EXPECT_EQ(seen.y1, 0);
  EXPECT_EQ(seen.x2, 6);
  EXPECT_EQ(seen.y2, 5);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const TRGB before = Px(original, x, y);
      const TRGB expected = view.mask.GetPixel(x, y) ? Inverted(before) : before;
      ASSERT_EQ(Px(view.bitmap, x, y), expected) << x << "," << y;
    }
  EXPECT_GT(view.waits, 0);
  // The order matters: the view learns the reason before it is told to update, and the image
  // change is reported last.
  const std::vector<std::string> calls = {"reason " + std::to_string(vxurImageEdited), "update", "change 1"};
  EXPECT_EQ(view.calls, calls);
  EXPECT_EQ(view.tasks, (std::vector<TVXTask>{vxtProcessing, vxtUnknown}));
}

TEST(ProcFrame, RegionCopyAlphaIsMergedBackThroughTheMask) {
  FakeView view(6, 4);
  view.bitmap.AlphaChannel()->Fill(200);
  view.bitmap.AlphaChannel()->SetFull(false);
  view.mask.SetRectangle(1, 1, 2, 2);
  view.selection = true;
  TVistrelProc p;
  p.SetAttachedVistrel(&view);
  FilterOptions o;
  o.invertAlpha = true;
  ASSERT_TRUE(InvertFilter(p, o).ran);
  TVXBitmap* alpha = view.bitmap.AlphaChannel();
  // A selected pixel ends at 255 - 200 = 55, which needs the copy to carry the source's alpha and
  // the end step to bring it back. The others keep 200.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(alpha->Scanline(y)[x], view.mask.GetPixel(x, y) ? 55 : 200) << x << "," << y;
  EXPECT_FALSE(alpha->Full());
}

TEST(ProcFrame, EmptyOrInactiveSelectionProcessesTheWholeImage) {
  FakeView view(5, 4);
  TVistrelProc p;
  p.SetAttachedVistrel(&view);
  // Nothing is drawn and nothing is active, so the filter works on the attached bitmap itself over
  // its full size.
  const CoreSeen seen = InvertFilter(p);
  EXPECT_FALSE(seen.separateCopy);
  EXPECT_EQ(seen.x2, 5);
  EXPECT_EQ(seen.y2, 4);
  int x1, y1, x2, y2;
  view.mask.SetRectangle(1, 1, 2, 2);  // drawn but not active
  EXPECT_FALSE(p.GetReSel(x1, y1, x2, y2));
  EXPECT_EQ(x2, 5);
  view.selection = true;
  EXPECT_TRUE(p.GetReSel(x1, y1, x2, y2));
  // The mask's inclusive box (1, 1)..(2, 2) becomes a region with exclusive right and bottom
  // edges, hence 3, 3.
  EXPECT_EQ((TRect{x1, y1, x2, y2}), (TRect{1, 1, 3, 3}));
}

TEST(ProcFrame, ViewWithoutBitmapOrRemovedViewRaises) {
  FakeView view(4, 4);
  TObject owner;
  TVistrelProc p(&owner);
  p.SetAttachedVistrel(&view);
  view.layerHasBitmap = false;
  EXPECT_THROW(InvertFilter(p), EVXException);
  // The owner switched automatic undo on, so 0 shows that the missing layer bitmap is noticed
  // before the snapshot.
  EXPECT_EQ(p.UndoCount(), 0);
  view.layerHasBitmap = true;
  // A nil bitmap does not detach the view.
  p.SetAttachedVXBitmap(nullptr);
  EXPECT_EQ(p.AttachedVistrel(), &view);
  // Drops the link, after which the component has neither view nor bitmap and the next filter
  // raises.
  p.ViewRemoved(&view);
  EXPECT_EQ(p.AttachedVistrel(), nullptr);
  EXPECT_THROW(InvertFilter(p), EVXException);
  // A bitmap replaces the view link.
  TVXBitmap bmp(3, 3, vx24RGB, -1, 255);
  p.SetAttachedVistrel(&view);
  p.SetAttachedVXBitmap(&bmp);
  EXPECT_EQ(p.AttachedVistrel(), nullptr);
  EXPECT_EQ(p.AttachedVXBitmap(), &bmp);
}

TEST(ProcFrame, RectangularSelectionWithoutView) {
  // rect is what the caller sets and region what GetReSel must return. Edges are exclusive and
  // clipped to the 10 by 8 image: {2, 2, 50, 60} becomes {2, 2, 10, 8}. A rectangle ending at 0
  // has nothing left inside, so it counts as no selection and the whole image is returned.
  struct Case {
    bool selected;
    TRect rect;
    bool active;
    TRect region;
  } cases[] = {
    {false, {2, 2, 5, 5}, false, {0, 0, 10, 8}},
    {true, {2, 3, 5, 6}, true, {2, 3, 5, 6}},
    {true, {-3, -2, 5, 6}, true, {0, 0, 5, 6}},
    {true, {2, 2, 50, 60}, true, {2, 2, 10, 8}},
    {true, {-5, -5, 0, 4}, false, {0, 0, 10, 8}},
    {true, {-5, -5, 4, 0}, false, {0, 0, 10, 8}},
  };
  TVXBitmap bmp(10, 8, vx24RGB, -1, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  for (const Case& c : cases) {
    p->SetSelected(c.selected);
    p->SetSelectedRect(c.rect);
    int x1, y1, x2, y2;
    // Starts as a valid pointer, so the null check below proves that GetReSel wrote to it. A plain
    // rectangle has no mask.
    TVXMask stale;
    TVXMask* mask = &stale;  // must be reset
    EXPECT_EQ(p->GetReSel(x1, y1, x2, y2, mask), c.active);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ((TRect{x1, y1, x2, y2}), c.region) << c.rect.Left << "," << c.rect.Top;
  }
  // The filter touches only the rectangle.
  Pattern(bmp);
  TVXBitmap original(&bmp);
  p->SetSelected(true);
  p->SetSelectedRect({2, 3, 5, 6});
  InvertFilter(*p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // Right and bottom are exclusive, so 3 by 3 pixels change. Here the region is in image
      // coordinates, unlike the mask case.
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
      ASSERT_EQ(Px(bmp, x, y), inside ? Inverted(Px(original, x, y)) : Px(original, x, y)) << x << "," << y;
    }
}

TEST(ProcFrame, PlatformBitmapIsWrappedAndReceivesTheResult) {
  TDIBitmap dib;
  ASSERT_TRUE(dib.SetSize(4, 3, 24));
  // x counts bytes, 4 pixels of 3 bytes. The largest value is 10 * 2 + 11 = 31, so the 99 written
  // later cannot be mistaken for the pattern.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) dib.Scanline(y)[x] = std::uint8_t(10 * y + x);
  auto p = TVistrelProc::CreateFromBitmap(&dib);
  EXPECT_FALSE(p->AutoUndo());
  EXPECT_EQ(p->AttachedBitmap(), &dib);
  ASSERT_NE(p->AttachedVXBitmap(), nullptr);
  dib.Scanline(0)[0] = 99;  // drawn on after attaching: taken up by the next filter
  InvertFilter(*p);
  EXPECT_TRUE(dib.Modified);
  ASSERT_EQ(dib.Width(), 4);
  ASSERT_EQ(dib.Height(), 3);
  EXPECT_EQ(dib.Scanline(0)[0], 255 - 99);
  // Row 0 starts at byte 1 because byte 0 was overwritten with 99 and has been checked above.
  for (int y = 0; y < 3; ++y)
    for (int x = (y == 0 ? 1 : 0); x < 12; ++x) ASSERT_EQ(dib.Scanline(y)[x], 255 - (10 * y + x)) << x << "," << y;
}

TEST(ProcFrame, AnalysisFrameCopiesTheRegionWithoutUndo) {
  FakeView view(8, 6);
  view.bitmap.AlphaChannel()->Fill(100);
  view.mask.SetRectangle(2, 1, 4, 3);
  view.selection = true;
  TObject owner;
  TVistrelProc p(&owner);
  p.SetAttachedVistrel(&view);
  int x1, y1, x2, y2;
  TVXBitmap* bmp = nullptr;
  TVXMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageAnalysis({vx24RGB}, x1, y1, x2, y2, bmp, mask));
  // Analysis reports a task of its own, so a listener can tell it from processing.
  EXPECT_EQ(p.ProgressTask(), vxtAnalysis);
  ASSERT_NE(bmp, &view.bitmap);
  EXPECT_EQ(bmp->Width(), 3);
  EXPECT_EQ(bmp->Height(), 3);
  EXPECT_EQ((TRect{x1, y1, x2, y2}), (TRect{0, 0, 3, 3}));
  // The copy starts at the corner of the mask's box, so its pixel (0, 0) is pixel (2, 1) of the
  // view.
  EXPECT_EQ(Px(*bmp, 0, 0), Px(view.bitmap, 2, 1));
  // The copy may have no alpha plane; if it has one, it must not hold the source's 100. This
  // differs from processing, where the alpha is carried along.
  if (TVXBitmap* a = bmp->AlphaChannelOpt()) {
    EXPECT_NE(a->Scanline(0)[0], 100);
  }
  p.EndImageAnalysis(bmp);
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(VXMask, BoundingBoxFollowsTheSelection) {
  TVXMask m(10, 8, 1);
  EXPECT_TRUE(m.IsEmpty());
  // On an empty mask X2 is -1, so code that takes X2 + 1 as a width gets 0.
  EXPECT_EQ(m.X2(), -1);
  m.SetPixel(7, 2, 1);
  m.SetPixel(3, 5, 1);
  EXPECT_FALSE(m.IsEmpty());
  // The box spans the smallest and largest coordinates of both pixels and includes its last column
  // and row.
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{3, 2, 7, 5}));
  // Even a mask of 1 bit reads back 255 for a selected pixel, not the 1 that was set.
  EXPECT_EQ(m.GetPixel(7, 2), 255);
  // Clearing a pixel on the edge shrinks the box again, down to the one pixel left.
  m.SetPixel(7, 2, 0);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{3, 5, 3, 5}));
  m.SetRectangle(-5, -5, 100, 0);  // clipped to the plane
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{0, 0, 9, 5}));
  // Cuts row 0 to columns 0 to 3 and drops the pixel at (3, 5), which lies below the new height of
  // 3; the box is reduced to match.
  m.Resize(4, 3);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{0, 0, 3, 0}));
  m.Clear();
  EXPECT_TRUE(m.IsEmpty());
}

TEST(VXMask, CopyPlacesTheSourceAtTheMaskCornerAndBlendsPartialSelection) {
  // The source is exactly as large as the box of the selection made below, (2, 1)..(4, 2).
  TVXBitmap dst(6, 4, vx24RGB, -1, 255), src(3, 2, vx24RGB, -1, 255);
  for (TVXBitmap* b : {&dst, &src})
    for (int y = 0; y < b->Height(); ++y) {
      std::uint8_t* r = b->Scanline(y);
      for (int x = 0; x < 3 * b->Width(); ++x) r[x] = b == &dst ? 0 : 255;
    }
  // Eight bits per pixel are needed for the half selected pixel.
  TVXMask m(6, 4, 8);
  m.SetPixel(2, 1, 255);
  m.SetPixel(4, 1, 128);  // half selected
  m.SetPixel(3, 2, 255);
  // Source pixel (0, 0) lands on (2, 1), the corner of the box. At (4, 1) white is mixed over
  // black by 128 / 255, which gives 128.
  m.CopyVXBitmap(&dst, &src, false, true, false);
  EXPECT_EQ(Px(dst, 2, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(Px(dst, 4, 1), (TRGB{128, 128, 128}));
  EXPECT_EQ(Px(dst, 3, 2), (TRGB{255, 255, 255}));
  EXPECT_EQ(Px(dst, 3, 1), (TRGB{0, 0, 0}));  // inside the box, not selected
  // Different pixel formats copy nothing.
  TVXBitmap grey(3, 2, vx8g, 255, 255);
  TVXBitmap dst2(&dst);
  // The grey source has the right size and is all 255, so only its format can keep it from being
  // copied.
  m.CopyVXBitmap(&dst, &grey, false, true, false);
  EXPECT_EQ(Bytes(dst), Bytes(dst2));
}

TEST(ProcFrame, SelectionWorksOnFileBackedBitmaps) {
  // The region path when every bitmap, the region copy included, keeps its pixels in a file.
  struct RestoreMinFileSize {
    std::int64_t saved = VXGlobalSettings().DefMinFileSize;
    // Restoring in a destructor also covers the early return of a failed ASSERT.
    ~RestoreMinFileSize() { VXGlobalSettings().DefMinFileSize = saved; }
  } restore;
  // Must be set before the view is made, since the storage is chosen when a bitmap gets its
  // pixels; the next ASSERT confirms it.
  VXGlobalSettings().DefMinFileSize = 0;
  FakeView view(9, 7);
  ASSERT_EQ(view.bitmap.Location(), vxFile);
  view.mask.SetRectangle(1, 1, 4, 5);
  // Punches a hole into the selection: the pixel lies inside the box but must keep its colour.
  view.mask.SetPixel(2, 3, 0);
  view.selection = true;
  TVXBitmap original(&view.bitmap);
  TVistrelProc p;
  p.SetAttachedVistrel(&view);
  ASSERT_TRUE(InvertFilter(p).separateCopy);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const TRGB before = Px(original, x, y);
      ASSERT_EQ(Px(view.bitmap, x, y), view.mask.GetPixel(x, y) ? Inverted(before) : before) << x << "," << y;
    }
}

// A stop token ends a filter at its next report below 100 (EVXStopped, no finish); the
// component's own handler is back afterwards, and without a request the result is the same as
// without a token.
TEST(ProcFrame, AStopRequestEndsTheFilterAtItsNextReport) {
  TVXBitmap reference(6, 40, vx24RGB, -1, 255), bmp(6, 40, vx24RGB, -1, 255);
  Pattern(reference);
  Pattern(bmp);
  TVXStopToken stop;
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  p->StopToken = &stop;
  EventLog log;
  log.Hook(*p);
  const TVXProgressEvent user = p->OnProgress;
  p->OnProgress = [&](TObject* s, int per) {
    // Logged before the stop is requested, so the first report is in the list and a second one
    // would be noticed.
    user(s, per);
    stop.Request();  // asked for while a report runs: the next one stops
  };
  EXPECT_THROW(p->GammaSaturation(2.0, 0), EVXStopped);
  ASSERT_EQ(log.events.size(), 1u);  // the first report, and no finish
  // A match at position 0 makes this a prefix test; the percentage of the first report is left
  // open.
  EXPECT_EQ(log.events[0].rfind("progress ", 0), 0u);

  // The request persists until it is reset, and the handler that makes it has to go as well, or
  // the next run would be stopped too.
  stop.Reset();
  p->OnProgress = user;
  log.events.clear();
  // A fresh bitmap, because the stopped run may have changed part of the first one.
  TVXBitmap again(6, 40, vx24RGB, -1, 255);
  Pattern(again);
  p->SetAttachedVXBitmap(&again);
  p->GammaSaturation(2.0, 0);
  EXPECT_EQ(log.events.back(), "finish");
  // The same filter through a component without a token gives the bytes to compare with.
  TVistrelProc::CreateFromBitmap(&reference)->GammaSaturation(2.0, 0);
  EXPECT_EQ(Bytes(again), Bytes(reference));
}
