// The undo and redo histories: saving and its refusals, eviction at the limit, applying with
// and without moving entries, captions and infos, view-only sources, and that snapshots live
// in temporary files that never show in the folder and are closed when freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "suite/proc/vistrelproc.h"

namespace fs = std::filesystem;

namespace {

// Drives the undo and redo lists of TVistrelProc with images of one flat value, so that FillWith
// marks a state and ValueOf tells which one came back. Position 0 is the most recent entry in
// either list. FakeView stands in for the view where a test needs layers or selection data, and
// records what it is told. The Undo fixture gives each test a temporary folder of its own and
// compares the open descriptors before and after, so a snapshot left open fails the test that made
// it.
int OpenDescriptors() {
  int n = 0;
  // The directory being listed is open too and counts itself. That adds the same one to each
  // result, so the numbers are good for comparing, not as absolute counts.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Files named as our temporary files are, in the temporary folder (the test's own, see Undo).
int OurTemporaryFiles() {
  // The whole name has to match: any prefix, a dash, eight upper-case hex digits and the
  // extension.
  static const std::regex name(".*-[0-9A-F]{8}\\.tmp");
  int n = 0;
  for (const auto& e : fs::directory_iterator(TemporaryDirectory()))
    if (std::regex_match(e.path().filename().string(), name)) ++n;
  return n;
}

// Writes three bytes a pixel, so it is for vx24RGB bitmaps only; ValueOf reads them in the same
// way.
void FillWith(TVXBitmap& b, std::uint8_t v) {
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < 3 * b.Width(); ++x) r[x] = v;
  }
}

// The value a FillWith bitmap was filled with; -1 when it is not uniform.
int ValueOf(TVXBitmap& b) {
  // Needs at least one pixel. A byte cannot be -1, so the result for a mixed image is distinct
  // from all fill values.
  const int v = b.Scanline(0)[0];
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* r = b.Scanline(y);
    for (int x = 0; x < 3 * b.Width(); ++x)
      if (r[x] != v) return -1;
  }
  return v;
}

// A view with two 4 x 3 layers. The tests set current, state and hasState to choose what the
// component finds, then read changes, restored and streamInFile to see what it did.
class FakeView : public IVXProcView {
public:
  FakeView() {
    for (auto& l : layers) {
      l.Allocate(4, 3, vx24RGB, -1, 255);
      FillWith(l, 0);
    }
  }
  TVXBitmap* CurrentBitmap() override { return &layers[current]; }
  bool CurrentLayerHasBitmap() override { return true; }
  int CurrentLayerIndex() override { return current; }
  int LayerCount() override { return 2; }
  TVXBitmap* LayerBitmap(int index) override { return index >= 0 && index < 2 ? &layers[index] : nullptr; }
  TVXMask* SelectionMask() override { return nullptr; }
  bool HasSelection() override { return false; }
  void WaitForImageReady() override {}
  void SetUpdateReason(TVXUpdateReason) override {}
  void Update() override {}
  void ImageChange(int changeSource) override { changes.push_back(changeSource); }
  void RecordProgressTask(TVXTask) override {}

  bool SaveSelectionUndo(TVXUndoStream& s) override {
    // False means there is nothing to store, and the component must then add no entry.
    if (!hasState) return false;
    s.Write(state.data(), state.size());
    return true;
  }
  void RestoreSelectionUndo(TVXUndoStream& s) override { restored = ReadAll(s); }
  bool SaveLayersUndo(TVXUndoStream& s, bool currentWithPixels) override {
    // Noted during the call, because the tests have no access to the stream afterwards. The flag
    // byte written before the state shows whether pixels were asked for.
    streamInFile = s.InFile();
    const std::uint8_t flag = currentWithPixels ? 1 : 0;
    s.WriteValue(flag);
    s.Write(state.data(), state.size());
    return true;
  }
  void RestoreLayersUndo(TVXUndoStream& s) override { restored = ReadAll(s); }

  static std::string ReadAll(TVXUndoStream& s) {
    // Reads from the current position to the end, so the component must have rewound the stream
    // before it asks for a restore; otherwise the result is empty.
    std::string out(std::size_t(s.Size() - s.Position()), '\0');
    if (!s.Read(out.data(), out.size())) return "read failed";
    return out;
  }

  TVXBitmap layers[2];
  int current = 0;
  std::vector<int> changes;
  bool hasState = true;
  std::string state = "selection-bytes";
  std::string restored;
  bool streamInFile = false;
};

// Every test must end with no descriptor of ours open and no temporary file in the folder.
// The folder is one of the test's own: the shared one also holds, for a moment, the files of
// other tests running at the same time.
class Undo : public ::testing::Test {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    // An unset variable is kept as an empty string, and TearDown unsets it again in that case.
    fSavedTmp = t ? t : "";
    std::string templ = (fs::path(t && *t ? t : "/tmp") / "undo-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, so templ holds the real folder name only
    // after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    fDir = templ;
    ::setenv("TMPDIR", fDir.c_str(), 1);
    // The baseline for TearDown, and for tests that compare during their run.
    fds = OpenDescriptors();
  }
  // The test body's locals are gone by now, so its components must have closed their snapshots.
  // The folder is counted while TMPDIR still points to it, and only then is the variable put back.
  void TearDown() override {
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(OurTemporaryFiles(), 0);
    if (fSavedTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", fSavedTmp.c_str(), 1);
    // With an error code, a failed removal is ignored and does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }

  // A component around bmp (4 x 3) with limit 10 and three snapshots captioned c1..c3
  // holding 10, 20, 30; the image itself is 40.
  std::unique_ptr<TVistrelProc> ThreeChanges(TVXBitmap& bmp) {
    // The component works on the caller's bitmap, so bmp has to outlive the result; the tests
    // declare it first for that reason.
    bmp.Allocate(4, 3, vx24RGB, -1, 255);
    auto p = TVistrelProc::CreateFromBitmap(&bmp);
    p->SetUndoLimit(10);
    for (int i = 1; i <= 3; ++i) {
      // Each snapshot is taken before the next fill, so an entry holds the image as it was before
      // the change it is named after: c3 holds 30 and leads to 40.
      FillWith(bmp, std::uint8_t(10 * i));
      p->SaveUndo("c" + std::to_string(i), vxuImage, false, i, nullptr);
    }
    FillWith(bmp, 40);
    return p;
  }

  int fds = 0;
  fs::path fDir;
  std::string fSavedTmp;
};

}  // namespace

TEST_F(Undo, SnapshotsAreIndependentCopiesInTemporaryFiles) {
  TVXBitmap bmp(16, 16, vx24RGB, -1, 255);
  FillWith(bmp, 7);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  p->SetUndoLimit(5);
  p->SaveUndo(vxuImage, true);
  EXPECT_EQ(OurTemporaryFiles(), 0);  // created and unlinked at once
  // The file has no name any more, but its open descriptor keeps the contents readable.
  EXPECT_GT(OpenDescriptors(), fds);
  FillWith(bmp, 9);
  // Starts at a place the first check does not expect, so the check fails if the handler is not
  // called.
  TVXLocation where = vxMemory;
  p->OnUndoRedo = [&](TObject*, bool, TVXUndoSource, TObject* obj, int, bool&) {
    where = dynamic_cast<TVXBitmap&>(*obj).Location();
  };
  p->Undo(false);
  EXPECT_EQ(where, vxFile);
  EXPECT_EQ(ValueOf(bmp), 7);

  // Every requested place but the platform bitmap ends in a file (the minimum file size is 0).
  p->ClearAllUndo();
  EXPECT_EQ(OpenDescriptors(), fds);
  p->SetUndoLocation(vxMemory);
  p->SaveUndo(vxuImage, true);
  p->Undo(false);
  EXPECT_EQ(where, vxFile);
  p->ClearAllUndo();
  p->SetUndoLocation(vxTBitmap);
  p->SaveUndo(vxuImage, true);
  // A platform bitmap snapshot needs no file, so the count stays at the baseline.
  EXPECT_EQ(OpenDescriptors(), fds);
  p->Undo(false);
  EXPECT_EQ(where, vxTBitmap);
}

TEST_F(Undo, LimitEvictsTheOldestAndClosesItsFile) {
  TVXBitmap bmp(4, 4, vx24RGB, -1, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  p->SetUndoLimit(99);
  int afterLimit = 0;
  for (int i = 0; i < 100; ++i) {
    FillWith(bmp, std::uint8_t(i));
    p->SaveUndo("s" + std::to_string(i), vxuImage, true, 0, nullptr);
    // The 99th save has just filled the list. One more save must open one file and close one,
    // leaving this count as it is.
    if (i == 98) afterLimit = OpenDescriptors();
  }
  EXPECT_EQ(p->UndoCount(), 99);
  // One hundred saves with a limit of 99 drop s0, so the oldest entry, at position 98, is s1.
  EXPECT_EQ(p->UndoCaptions(98), "s1");
  EXPECT_EQ(p->UndoCaptions(0), "s99");
  EXPECT_EQ(OpenDescriptors(), afterLimit);  // the evicted snapshot's file went with it
  p->UndoAt(98, false);
  EXPECT_EQ(ValueOf(bmp), 1);
  p.reset();  // destroying the component frees every snapshot
}

TEST_F(Undo, RefusedSnapshotsChangeNothing) {
  struct Case {
    // A save is refused when the limit is below 1 or when either side of the image is a single
    // pixel; 2 x 2 is stored.
    int limit, w, h;
    bool stored;
  } cases[] = {
    {0, 4, 4, false}, {-1, 4, 4, false}, {5, 1, 100, false}, {5, 100, 1, false}, {5, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    TVXBitmap bmp(c.w, c.h, vx24RGB, -1, 255);
    auto p = TVistrelProc::CreateFromBitmap(&bmp);
    // The preparation needs a limit that allows saving; the case's own limit follows once the redo
    // list is set up.
    p->SetUndoLimit(std::max(c.limit, 1));
    TVXBitmap big(4, 4, vx24RGB, -1, 255);
    p->SaveUndo("r", vxuImage, true, 0, &big);  // a redo entry to be cleared
    p->ClearAllUndo();
    p->SaveRedo(vxuImage);
    // Measured and not assumed, because the case's bitmap may be too thin for a redo entry as
    // well.
    const int redo = p->RedoCount();
    p->SetUndoLimit(c.limit);
    int events = 0;
    // Attached after the preparation, so that only the save under test is counted.
    p->OnSaveUndo = [&](TObject*, TVXUndoSource) { ++events; };
    p->SaveUndo(vxuImage, true);
    EXPECT_EQ(p->CanUndo(), c.stored);
    EXPECT_EQ(p->UndoCount(), c.stored ? 1 : 0);
    EXPECT_EQ(events, c.stored ? 1 : 0);
    EXPECT_EQ(p->RedoCount(), c.stored ? 0 : redo);  // cleared only when stored
  }
  // View-dependent sources without a view, and an unknown source.
  TVXBitmap bmp(4, 4, vx24RGB, -1, 255);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  for (TVXUndoSource s : {vxuSelection, vxuObject, vxuLayer, vxuFullLayer, vxuObjectsAndLayers, vxuUnknown})
    p->SaveUndo(s, true);
  EXPECT_EQ(p->UndoCount(), 0);
}

TEST_F(Undo, UndoWithoutMovingThenClearIsTheApplicationsUndoCommand) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  p->Undo(false);
  EXPECT_EQ(ValueOf(bmp), 30);
  EXPECT_EQ(p->UndoCount(), 3);
  // Undo(false) left the entry in place, so it has to be dropped by hand. Without this the next
  // Undo would bring back 30 again and not 20.
  p->ClearUndo();
  EXPECT_EQ(p->UndoCount(), 2);
  EXPECT_EQ(p->RedoCount(), 0);
  EXPECT_EQ(p->UndoCaptions(0), "c2");
  p->Undo(false);
  EXPECT_EQ(ValueOf(bmp), 20);
}

TEST_F(Undo, UndoAndRedoMoveStatesBetweenTheLists) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  // Moving stores the current 40 in the redo list under c3 and removes the entry with 30. Redo
  // does the reverse, and the caption travels with the change both ways.
  p->Undo(true);
  EXPECT_EQ(ValueOf(bmp), 30);
  EXPECT_EQ(p->UndoCount(), 2);
  ASSERT_EQ(p->RedoCount(), 1);
  EXPECT_EQ(p->RedoCaptions(0), "c3");

  p->Redo(true);
  EXPECT_EQ(ValueOf(bmp), 40);
  EXPECT_EQ(p->UndoCount(), 3);
  EXPECT_EQ(p->RedoCount(), 0);
  EXPECT_EQ(p->UndoCaptions(0), "c3");
  p->Undo(false);
  EXPECT_EQ(ValueOf(bmp), 30);
}

TEST_F(Undo, UndoAtDeepPositionMovesEveryLaterState) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  // Position 2 is the oldest of the three, so all three changes are undone at once.
  p->UndoAt(2, true);
  EXPECT_EQ(ValueOf(bmp), 10);
  EXPECT_EQ(p->UndoCount(), 0);
  ASSERT_EQ(p->RedoCount(), 3);
  // A redo entry holds the image after its change, where the undo entry held the one before it: c1
  // led from 10 to 20, so the redo entry c1 holds 20.
  struct Expect {
    int position, value;
    const char* caption;
    int operation;
  } expected[] = {{0, 20, "c1", 1}, {1, 30, "c2", 2}, {2, 40, "c3", 3}};
  for (const Expect& e : expected) {
    TVXUndoSource src;
    int op, index;
    std::string caption;
    p->GetRedoInfo(e.position, src, op, caption, index);
    EXPECT_EQ(caption, e.caption);
    EXPECT_EQ(op, e.operation);
    EXPECT_EQ(src, vxuImage);
    // Not moving the entries keeps the positions valid for the rest of the loop.
    p->RedoAt(e.position, false);
    EXPECT_EQ(ValueOf(bmp), e.value) << e.position;
  }
  // Redoing everything walks back to the latest state.
  p->RedoAt(2, true);
  EXPECT_EQ(ValueOf(bmp), 40);
  EXPECT_EQ(p->UndoCount(), 3);
  EXPECT_EQ(p->RedoCount(), 0);
}

TEST_F(Undo, HandledUndoLeavesTheBitmapButMovesEntries) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  // Set after the first three snapshots, so c4 is saved with index 5, the value the handler must
  // receive.
  p->SetMViewIndex(5);
  p->SaveUndo("c4", vxuImage, false, 4, nullptr);
  int calls = 0;
  p->OnUndoRedo = [&](TObject* sender, bool isUndo, TVXUndoSource src, TObject* obj, int index, bool& handled) {
    ++calls;
    EXPECT_EQ(sender, p.get());
    EXPECT_TRUE(isUndo);
    EXPECT_EQ(src, vxuImage);
    EXPECT_NE(dynamic_cast<TVXBitmap*>(obj), nullptr);
    EXPECT_EQ(index, 5);
    // Tells the component that the handler has dealt with the image. The entries move regardless:
    // four undo entries become three, and one redo entry appears.
    handled = true;
  };
  p->Undo(true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ValueOf(bmp), 40);
  EXPECT_EQ(p->UndoCount(), 3);
  EXPECT_EQ(p->RedoCount(), 1);
}

TEST_F(Undo, FailingRestoreStillRemovesEntriesAndTellsTheView) {
  // Declared before the component, so that it is destroyed after it and the attached pointer stays
  // valid throughout.
  FakeView view;
  TVistrelProc p;
  p.SetAttachedVistrel(&view);
  p.SetUndoLimit(5);
  p.SaveUndo(vxuImage, true);
  p.SaveUndo(vxuImage, true);
  p.OnUndoRedo = [](TObject*, bool, TVXUndoSource, TObject*, int, bool&) { throw EVXException("handler failed"); };
  EXPECT_THROW(p.Undo(true), EVXException);
  // The exception reaches the caller, yet the bookkeeping is complete: one entry has left the undo
  // list, the current state is in the redo list, and the view has been told once.
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.RedoCount(), 1);
  EXPECT_EQ(view.changes, std::vector<int>{4});
}

TEST_F(Undo, EmptyListsAndOutOfRangePositionsDoNothing) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  p->ClearAllUndo();
  p->ClearUndo();
  p->ClearRedo();
  p->Undo(true);
  p->Redo(false);
  EXPECT_EQ(ValueOf(bmp), 40);
  EXPECT_EQ(p->UndoCaptions(0), "");

  p = ThreeChanges(bmp);
  // Three entries make 0 to 2 valid, so 3 is the first position past the end.
  for (int pos : {-1, 3, 100}) {
    p->UndoAt(pos, true);
    p->ClearUndoAt(pos);
    p->SetUndoCaptions(pos, "x");
    EXPECT_EQ(p->UndoCaptions(pos), "");
    // Filled with wrong values on purpose: a bad position must reset all four outputs, not leave
    // them as they were.
    TVXUndoSource src = vxuImage;
    int op = 9, index = 9;
    std::string caption = "stale";
    p->GetUndoInfo(pos, src, op, caption, index);
    EXPECT_EQ(src, vxuUnknown);
    EXPECT_EQ(op, 0);
    EXPECT_EQ(caption, "");
    EXPECT_EQ(index, -1);
  }
  EXPECT_EQ(ValueOf(bmp), 40);
  EXPECT_EQ(p->UndoCount(), 3);
  EXPECT_EQ(p->RedoCount(), 0);
}

TEST_F(Undo, CaptionsInfosAndPositionalClears) {
  TVXBitmap bmp;
  auto p = ThreeChanges(bmp);
  p->SetUndoCaptions(0, "renamed");
  EXPECT_EQ(p->UndoCaptions(0), "renamed");
  // Takes c2 out of the middle, and the older c1 moves up from position 2 to 1.
  p->ClearUndoAt(1);
  ASSERT_EQ(p->UndoCount(), 2);
  EXPECT_EQ(p->UndoCaptions(1), "c1");
  TVXUndoSource src;
  int index;
  p->GetUndoInfo(1, src, index);
  EXPECT_EQ(src, vxuImage);
  EXPECT_EQ(index, -1);  // no view index and no layer

  // SaveUndoCaptioned never clears the redo list; SaveRedo raises no event.
  int events = 0;
  p->OnSaveUndo = [&](TObject*, TVXUndoSource s) { events += s == vxuImage; };
  p->SaveRedoCaptioned("r", vxuImage);
  p->SaveRedo(vxuImage);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(p->RedoCount(), 2);
  // The entry without a caption was saved last and is therefore in front of r.
  EXPECT_EQ(p->RedoCaptions(0), "");
  EXPECT_EQ(p->RedoCaptions(1), "r");
  p->SaveUndoCaptioned("kept", vxuImage);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(p->RedoCount(), 2);
  EXPECT_EQ(p->UndoCaptions(0), "kept");
  p->ClearRedoAt(0);
  EXPECT_EQ(p->RedoCaptions(0), "r");
  // Here the flag is true, so this save empties the redo list, which the captioned save above left
  // alone.
  p->SaveUndo(vxuImage, true);
  EXPECT_EQ(p->RedoCount(), 0);

  // Moving snapshots to another place drops the most recent one.
  const int count = p->UndoCount();
  p->SetUndoLocation(vxFile);
  EXPECT_EQ(p->UndoCount(), count);
  p->SetUndoLocation(vxMemory);
  EXPECT_EQ(p->UndoCount(), count - 1);
}

TEST_F(Undo, SnapshotOfAGivenBitmap) {
  TVXBitmap bmp(4, 3, vx24RGB, -1, 255), other(4, 3, vx24RGB, -1, 255);
  FillWith(bmp, 1);
  FillWith(other, 77);
  auto p = TVistrelProc::CreateFromBitmap(&bmp);
  // The pixels come from other, but the restore goes into the component's own bitmap, which held
  // 1.
  p->SaveUndo("other", vxuImage, true, 3, &other);
  p->Undo(false);
  EXPECT_EQ(ValueOf(bmp), 77);
}

TEST_F(Undo, ImageSnapshotsRememberTheirLayer) {
  FakeView view;
  TVistrelProc p;
  p.SetUndoLimit(5);
  p.SetAttachedVistrel(&view);
  view.current = 1;
  FillWith(view.layers[1], 11);
  p.SaveUndo(vxuImage, true);
  // Changed after its snapshot, so that a restore can be told from a layer that was not touched.
  FillWith(view.layers[1], 12);
  view.current = 0;
  FillWith(view.layers[0], 50);
  p.SaveUndo(vxuImage, true);
  // Layer 0 now owns positions 0 and 1 and layer 1 owns position 2.
  p.SaveUndo(vxuImage, true);

  TVXUndoSource src;
  int index;
  p.GetUndoInfo(2, src, index);
  EXPECT_EQ(index, 1);
  // Restored into the layer it came from, whichever layer is current now.
  p.UndoAt(2, false);
  EXPECT_EQ(ValueOf(view.layers[1]), 11);
  EXPECT_EQ(ValueOf(view.layers[0]), 50);
  EXPECT_EQ(view.changes.back(), 4);

  // Removes both entries of layer 0 in one call and keeps the one of layer 1.
  p.ClearUndoOfLayer(0);
  EXPECT_EQ(p.UndoCount(), 1);
  p.ClearUndoOfLayer(1);
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST_F(Undo, ViewOnlySourcesRoundTripThroughStreams) {
  FakeView view;
  TVistrelProc p;
  p.SetUndoLimit(5);
  p.SetAttachedVistrel(&view);
  int events = 0;
  p.OnSaveUndo = [&](TObject*, TVXUndoSource s) { events += s == vxuSelection; };
  p.SaveUndo(vxuSelection, true);
  EXPECT_EQ(events, 1);
  // Changed after saving, so the old text can only come from the stored stream.
  view.state = "changed";
  p.Undo(false);
  EXPECT_EQ(view.restored, "selection-bytes");

  view.hasState = false;  // nothing to store
  p.SaveUndo(vxuSelection, true);
  EXPECT_EQ(p.UndoCount(), 1);

  // A full-layer snapshot goes to a temporary file, a properties-only one stays in memory.
  view.state = "layers";
  p.SaveUndo(vxuFullLayer, true);
  EXPECT_TRUE(view.streamInFile);
  EXPECT_EQ(OurTemporaryFiles(), 0);
  p.Undo(false);
  // The length is given because the string for the flag 0 further down starts with a zero byte,
  // which would otherwise end it at once: one flag byte and six letters make 7.
  EXPECT_EQ(view.restored, std::string("\x01layers", 7));
  p.SaveUndo(vxuLayer, true);
  EXPECT_FALSE(view.streamInFile);
  p.Undo(false);
  EXPECT_EQ(view.restored, std::string("\x00layers", 7));
}

TEST(UndoStream, MemoryAndFileKeepTheSameBytes) {
  for (bool inFile : {false, true}) {
    TVXUndoStream s;
    s.Write("abc", 3);
    // The switch happens with three bytes already written, so they must be carried over into the
    // file; with the four of the integer the size is 7.
    if (inFile) {
      ASSERT_TRUE(s.UseTemporaryFile("UND"));
    }
    EXPECT_EQ(s.InFile(), inFile);
    s.WriteValue(std::int32_t(0x01020304));
    EXPECT_EQ(s.Size(), 7);
    // Writing leaves the position at the end, so reading needs a rewind.
    s.SetPosition(0);
    char abc[3];
    std::int32_t v = 0;
    ASSERT_TRUE(s.Read(abc, 3));
    ASSERT_TRUE(s.ReadValue(v));
    EXPECT_EQ(std::string(abc, 3), "abc");
    EXPECT_EQ(v, 0x01020304);
    // A read that cannot be met in full reports failure and leaves the position at 7.
    EXPECT_FALSE(s.Read(abc, 1));  // at the end
    EXPECT_EQ(s.Position(), 7);
  }
}
