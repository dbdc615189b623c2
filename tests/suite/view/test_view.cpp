/*
 * Checks a Vistrel view end to end: zoom and placement, scrolling, image content and alpha, its
 * processing and I/O components, event order, work posted from other threads, and painting. A
 * shared fixture builds a new view for each test. The tests set its frame, bars and size, give it
 * an image through Assign, its own bitmap or its I/O component, and then read layout values or
 * rendered pixels. Layout follows the size, bars and image in force when the view updates, so the
 * order of these steps matters. Parameterised suites repeat the fitting cases and the bitmap
 * storages.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QResizeEvent>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/exceptions.h"
#include "suite/view/vistrelview.h"
#include "tests/suite/color_test_profiles.h"
#include "view_test_util.h"

namespace {

// Gives each test its own view. The painting fixtures derive from it, so a change to its set-up
// reaches them as well.
class ViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // TestApp() comes first because Qt needs an application object before a widget is constructed.
    TestApp();
    view = std::make_unique<TVistrelView>();
  }
  // The application's full-image view: no border, no scroll bars, 991 x 552.
  void MakeFullView(int w = 991, int h = 552) {
    // With neither frame nor bars the client area equals the widget size, so the expected offsets
    // can be worked out from w and h alone.
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->resize(w, h);
  }
  void LoadImage(int w, int h, TColor c = clGray) {
    // The bitmap is local and gone when the helper returns, so the view has to hold its own copy
    // after Assign.
    TVXBitmap b;
    FillBitmap(b, w, h, c);
    view->Assign(&b);
  }
  std::unique_ptr<TVistrelView> view;
};

TEST_F(ViewTest, StartsWithOneByOneRgbBitmapAndNoComponents) {
  TVXBitmap* b = view->VXBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 1);
  EXPECT_EQ(b->Height(), 1);
  EXPECT_EQ(b->PixelFormat(), vx24RGB);
  // The cast picks the interface base of the view. With several bases its address can differ from
  // that of the view itself, so the owner is compared with the converted pointer.
  EXPECT_EQ(b->Owner(), static_cast<IVXBitmapOwner*>(view.get()));
  EXPECT_EQ(view->LayerBitmap(0), b);
  EXPECT_FALSE(view->HasIO());
  EXPECT_FALSE(view->HasProc());
  EXPECT_EQ(view->Zoom(), 100);
  EXPECT_EQ(view->Background(), clBtnFace);
  EXPECT_EQ(view->BorderStyle(), bsSingle);
  EXPECT_EQ(view->ScrollBars(), ssBoth);
  EXPECT_TRUE(view->Center());
}

// One fitting case: image size, whether small images may be enlarged, then the expected zoom in
// percent, zoomed size and offsets of the image inside the client area.
struct FitCase {
  int w, h;
  bool stretchSmall;
  double zoom;
  int zw, zh, offX, offY;
};

class FitTest : public ViewTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, PlacesImageInClientArea) {
  const FitCase c = GetParam();
  MakeFullView();
  LoadImage(c.w, c.h);
  view->Fit(c.stretchSmall, 0);
  // The zoom is a computed percentage and is compared with a tolerance; the sizes and offsets
  // derived from it are whole pixels and must match exactly.
  EXPECT_NEAR(view->Zoom(), c.zoom, 1e-9);
  EXPECT_EQ(view->ZoomX(), view->ZoomY());
  EXPECT_EQ(view->ZoomedWidth(), c.zw);
  EXPECT_EQ(view->ZoomedHeight(), c.zh);
  EXPECT_EQ(view->OffX(), c.offX);
  EXPECT_EQ(view->OffY(), c.offY);
  EXPECT_EQ(view->ViewX(), 0);
  EXPECT_EQ(view->ViewY(), 0);
  EXPECT_FALSE(view->TempDisableAutoFit());
}

// Fit takes the smaller of the two ratios. For 4000 x 3000 these are 991/4000 = 24.775 % and
// 552/3000 = 18.4 %, so 18.4 % wins, the width is 736 and the offset (991 - 736) / 2 is 127 after
// integer division. With stretchSmall false, 200 x 100 stays at 100 %, while an image larger than
// the area is still reduced.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitTest,
    ::testing::Values(FitCase{4000, 3000, true, 18.4, 736, 552, 127, 0},
                      // 495.5 % gives a height of 495.5, which rounds to the even 496.
                      FitCase{200, 100, true, 495.5, 991, 496, 0, 28},
                      FitCase{200, 100, false, 100, 200, 100, 395, 226},
                      FitCase{4000, 3000, false, 18.4, 736, 552, 127, 0}));

TEST_F(ViewTest, FitIgnoresImagesBelowTwoPixels) {
  MakeFullView();
  LoadImage(1, 500);
  // A zoom that Fit would not produce by itself, so an unchanged 50 shows that Fit returned
  // without touching it. One side below two pixels is enough, even with the other at 500.
  view->SetZoom(50);
  view->Fit(true, 0);
  EXPECT_EQ(view->Zoom(), 50);
}

TEST_F(ViewTest, FitWithBorderUsesControlLessFrame) {
  view->SetScrollBars(ssNone);
  // The frame takes kFrameWidth on both sides, hence twice the width. The client area is again 991
  // x 552 and the numbers of the borderless case must come out.
  view->resize(991 + 2 * TVXView::kFrameWidth, 552 + 2 * TVXView::kFrameWidth);
  LoadImage(4000, 3000);
  view->Fit(true, 0);
  EXPECT_NEAR(view->Zoom(), 18.4, 1e-9);
  EXPECT_EQ(view->GetClientWidth(), 991);
  EXPECT_EQ(view->OffX(), 127);
}

TEST_F(ViewTest, CroppingOneFillsTheWindow) {
  MakeFullView();
  LoadImage(4000, 3000);
  // A second argument of 1 selects the larger ratio: 24.775 % fills the width of 991, and the
  // height becomes about 743, so part of it lies outside the window.
  view->Fit(true, 1);
  EXPECT_NEAR(view->Zoom(), 24.775, 1e-9);
  EXPECT_EQ(view->ZoomedWidth(), 991);
  EXPECT_GT(view->ZoomedHeight(), 552);
}

TEST_F(ViewTest, ZoomKeepsImagePointUnderCentre) {
  MakeFullView();
  LoadImage(4000, 3000);
  view->Fit(true, 0);
  view->SetZoom(100);
  EXPECT_EQ(view->Zoom(), 100);
  // The window centre (495, 276) showed image point (2000, 1500) before; it still does.
  EXPECT_EQ(view->ViewX(), 2000 - 991 / 2);
  EXPECT_EQ(view->ViewY(), 1500 - 552 / 2);
  EXPECT_EQ(view->OffX(), 0);
  EXPECT_EQ(view->OffY(), 0);
  EXPECT_EQ(view->ExtX(), 991);
  EXPECT_EQ(view->ExtY(), 552);

  // Zooming back out keeps the same point, and the clamp recentres a fitting image.
  view->SetZoom(50);
  EXPECT_EQ(view->ViewX(), 1000 - 495);
  EXPECT_EQ(view->ViewY(), 750 - 276);
  view->SetZoom(10);
  // At 10 % the image is 400 x 300 and smaller than the window, so there is nothing to scroll: the
  // view position falls to zero and the offsets centre the image.
  EXPECT_EQ(view->ViewX(), 0);
  EXPECT_EQ(view->ViewY(), 0);
  EXPECT_EQ(view->OffX(), (991 - 400) / 2);
}

TEST_F(ViewTest, ZoomClampsAtImageEdge) {
  MakeFullView();
  LoadImage(4000, 3000);
  view->SetZoom(100);
  // A request far past the edge is cut to the zoomed size less the client size, here 3009 and
  // 2448.
  view->SetViewX(1 << 20);
  view->SetViewY(1 << 20);
  EXPECT_EQ(view->ViewX(), 4000 - 991);
  EXPECT_EQ(view->ViewY(), 3000 - 552);
  // Zooming out from the bottom-right corner: the anchored offset would pass the edge.
  view->SetZoom(50);
  // The centre held image point (3504, 2724). Anchoring it at 50 % would ask for 1752 - 495 =
  // 1257, but the image is now 2000 wide and 1009 is the last valid position; vertically 1086 is
  // cut to 948.
  EXPECT_EQ(view->ViewX(), 2000 - 991);
  EXPECT_EQ(view->ViewY(), 1500 - 552);
}

TEST_F(ViewTest, ZoomIgnoresNonPositiveAndUnchangedValues) {
  MakeFullView();
  LoadImage(400, 300);
  int changes = 0;
  // The handler is attached after the image is loaded, so the counter sees zoom changes only.
  view->OnViewChange = [&](TObject*, int) { ++changes; };
  // Zero and negative zooms are refused, and 100 is already the current value. None of the three
  // may raise a change event.
  for (double z : {0.0, -5.0, 100.0}) view->SetZoom(z);
  EXPECT_EQ(view->Zoom(), 100);
  EXPECT_EQ(changes, 0);
  view->SetZoom(150);
  EXPECT_EQ(view->Zoom(), 150);
  EXPECT_EQ(changes, 1);
}

TEST_F(ViewTest, AutoFitViewAlwaysFillsOneDirection) {
  view->SetBorderStyle(bsNone);
  view->resize(326, 240);
  view->SetAutoShrink(true);
  view->SetAutoStretch(true);
  EXPECT_TRUE(view->AutoFit());
  struct Case { int w, h; bool widthFills; };
  // The smaller ratio decides which side fills. 1000 x 500 gives 32.6 % against 48 %, so the width
  // fills. 4000 x 2950 is the close case: 8.15 % against about 8.136 %, so the height fills and
  // the width comes to about 325, just inside 326.
  for (const Case c : {Case{1000, 500, true}, Case{100, 400, false}, Case{20, 10, true}, Case{30, 30, false},
                       Case{4000, 2950, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    LoadImage(c.w, c.h);
    if (c.widthFills) {
      EXPECT_EQ(view->ZoomedWidth(), 326);
      EXPECT_LE(view->ZoomedHeight(), 240);
      EXPECT_EQ(view->OffX(), 0);
      EXPECT_EQ(view->OffY(), (240 - view->ZoomedHeight()) / 2);
    } else {
      EXPECT_EQ(view->ZoomedHeight(), 240);
      EXPECT_LE(view->ZoomedWidth(), 326);
      EXPECT_EQ(view->OffY(), 0);
      EXPECT_EQ(view->OffX(), (326 - view->ZoomedWidth()) / 2);
    }
  }
  // Resizing the control fits again.
  LoadImage(1000, 500);
  view->resize(500, 400);
  // Qt holds back the resize event of a hidden widget until it is shown, so the test delivers one
  // itself. The new ratios are 50 % and 80 %, and the width fills again.
  QResizeEvent ev(QSize(500, 400), QSize(326, 240));
  QApplication::sendEvent(view.get(), &ev);
  EXPECT_EQ(view->ZoomedWidth(), 500);
}

TEST_F(ViewTest, AutoShrinkAloneLeavesSmallImagesAtHundred) {
  view->SetBorderStyle(bsNone);
  view->resize(300, 200);
  view->SetAutoShrink(true);
  LoadImage(100, 50);
  EXPECT_EQ(view->Zoom(), 100);
  LoadImage(600, 200);
  // 600 x 200 in 300 x 200 needs 50 % for its width, though its height would fit unreduced.
  EXPECT_NEAR(view->Zoom(), 50, 1e-9);
  // Switching it off returns a reduced image to 100 %.
  view->SetAutoShrink(false);
  EXPECT_EQ(view->Zoom(), 100);
}

TEST_F(ViewTest, TempDisableAutoFitPausesUntilImageChangeFromSourceZero) {
  view->SetBorderStyle(bsNone);
  view->resize(300, 200);
  view->SetAutoFit(true);
  LoadImage(600, 200);
  EXPECT_NEAR(view->Zoom(), 50, 1e-9);
  view->SetTempDisableAutoFit(true);
  // With fitting paused, the manual zoom has to survive an Update, which would otherwise return it
  // to 50 %.
  view->SetZoom(80);
  view->Update();
  EXPECT_NEAR(view->Zoom(), 80, 1e-9);
  // An image change reported from source 2 leaves the pause in place; the one from source 0 ends
  // it. The fit itself comes back with the next Update.
  view->ImageChange(2);
  view->Update();
  EXPECT_NEAR(view->Zoom(), 80, 1e-9);
  view->ImageChange(0);
  EXPECT_FALSE(view->TempDisableAutoFit());
  view->Update();
  EXPECT_NEAR(view->Zoom(), 50, 1e-9);
}

TEST_F(ViewTest, ClearFillsWithBackgroundAndDropsAlpha) {
  TVXBitmap b;
  FillBitmap(b, 640, 480, clRed);
  b.AlphaChannel()->Fill(10);
  view->Assign(&b);
  ASSERT_NE(view->VXBitmap()->AlphaChannelOpt(), nullptr);
  view->SetBackground(clLime);
  int changes = 0;
  // Attached after Assign, so the single change counted below comes from Clear.
  view->OnImageChange = [&](TObject* s) { EXPECT_EQ(s, view.get()); ++changes; };
  view->Clear();
  TVXBitmap* v = view->VXBitmap();
  EXPECT_EQ(v->Width(), 640);
  EXPECT_EQ(v->Height(), 480);
  EXPECT_EQ(v->PixelFormat(), vx24RGB);
  EXPECT_EQ(v->AlphaChannelOpt(), nullptr);
  // Two opposite corners and an inner point, so a fill that stops short of the last row or column
  // is noticed. The size must also stay 640 x 480.
  for (auto [x, y] : {std::pair{0, 0}, {639, 479}, {320, 17}}) EXPECT_EQ(PixelColor(*v, x, y), clLime);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(view->Modified());
  // A null source clears as well.
  FillBitmap(*v, 4, 4, clRed);
  view->Assign(nullptr);
  EXPECT_EQ(PixelColor(*v, 3, 3), clLime);
}

TEST_F(ViewTest, AssignFromBitmapCopiesPixels) {
  TVXBitmap b;
  FillBitmap(b, 30, 20, clBlue);
  // The last pixel differs from the rest, so a copy that loses the final row or column fails.
  SetPixelColor(b, 29, 19, clRed);
  view->Assign(&b);
  EXPECT_EQ(view->VXBitmap()->Width(), 30);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 29, 19), clRed);
  // An independent copy.
  SetPixelColor(b, 29, 19, clLime);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 29, 19), clRed);
  EXPECT_TRUE(view->ImageHasContent());
}

TEST_F(ViewTest, AssignFromViewCopiesBitmapBackgroundAndIOParams) {
  TVistrelView source;
  source.SetBackground(clRed);
  FillBitmap(*source.VXBitmap(), 50, 40, clBlue);
  source.IO()->Params().Filename = "photo.jpg";
  source.IO()->Params().Width = 50;
  source.IO()->Params().Height = 40;
  source.IO()->Params().FileType = 3;

  int changes = 0;
  view->OnImageChange = [&](TObject*) { ++changes; };
  view->Assign(&source);
  EXPECT_EQ(view->Background(), clRed);
  EXPECT_EQ(view->VXBitmap()->Width(), 50);
  EXPECT_EQ(view->VXBitmap()->Height(), 40);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 49, 39), clBlue);
  // The pixels are copied into the view's own bitmap; the two views must not end up sharing one
  // object.
  EXPECT_NE(view->VXBitmap(), source.VXBitmap());
  ASSERT_TRUE(view->HasIO());
  EXPECT_EQ(view->IO()->Params().Filename, "photo.jpg");
  EXPECT_EQ(view->IO()->Params().Width, 50);
  EXPECT_EQ(view->IO()->Params().Height, 40);
  EXPECT_EQ(view->IO()->Params().FileType, 3);
  EXPECT_EQ(changes, 1);
  // The lock count must be back at zero after the copy, or later layout changes would wait for an
  // unlock that does not come.
  EXPECT_EQ(view->UpdateLocked(), 0);
}

TEST_F(ViewTest, AssignRejectsUnknownSource) {
  TObject other;
  EXPECT_THROW(view->Assign(&other), EVXException);
}

TEST_F(ViewTest, RemoveAlphaChannelMergesOntoBackground) {
  TVXBitmap b;
  FillBitmap(b, 2, 1, clBlack);
  // Opaque everywhere, then pixel 0 made fully transparent. Merging therefore shows the white
  // background at pixel 0 and leaves the black of pixel 1.
  b.AlphaChannel()->Fill(255);
  b.AlphaChannel()->Scanline(0)[0] = 0;
  view->Assign(&b);
  view->SetBackground(clWhite);
  view->RemoveAlphaChannel(true);
  EXPECT_EQ(view->VXBitmap()->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 0, 0), clWhite);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 1, 0), clBlack);
}

TEST_F(ViewTest, LegacyBitmapMovesStorageToPlatformBitmap) {
  LoadImage(10, 10, clRed);
  view->SetLegacyBitmap(true);
  EXPECT_TRUE(view->LegacyBitmap());
  EXPECT_EQ(view->VXBitmap()->Location(), vxTBitmap);
  ASSERT_NE(view->GetBitmap(), nullptr);
  EXPECT_EQ(view->GetBitmap()->Width(), 10);
  // Moving the image between storages has to keep its pixels. The far corner is read after the
  // switch on and again after the switch off.
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 9, 9), clRed);
  // Content assigned later stays in platform storage.
  LoadImage(20, 5, clBlue);
  EXPECT_EQ(view->VXBitmap()->Location(), vxTBitmap);
  EXPECT_EQ(view->GetBitmap()->Width(), 20);
  view->SetLegacyBitmap(false);
  EXPECT_FALSE(view->LegacyBitmap());
  EXPECT_EQ(view->GetBitmap(), nullptr);
  EXPECT_NE(view->VXBitmap()->Location(), vxTBitmap);
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 19, 4), clBlue);
}

TEST_F(ViewTest, LockUpdateDefersLayoutUntilUnlocked) {
  MakeFullView();
  LoadImage(200, 100);
  EXPECT_EQ(view->OffX(), 395);
  view->LockUpdate();
  view->LockUpdate();
  LoadImage(400, 100);
  EXPECT_EQ(view->OffX(), 395);
  // Locks nest and UnlockUpdate returns the count still held. The first call leaves one, so the
  // offset stays at 395 from the old 200-pixel image; the second reaches zero and the layout
  // catches up with the 400-pixel one.
  EXPECT_EQ(view->UnlockUpdate(), 1);
  EXPECT_EQ(view->OffX(), 395);
  EXPECT_EQ(view->UnlockUpdate(), 0);
  EXPECT_EQ(view->OffX(), (991 - 400) / 2);
}

TEST_F(ViewTest, UpdateReasonIsResetAndResizeUpdatesOnce) {
  MakeFullView();
  LoadImage(4000, 3000);
  view->SetUpdateReason(vxurIO);
  view->Update();
  EXPECT_EQ(view->UpdateReason(), vxurDefault);
  EXPECT_FALSE(view->IsUpdating());

  int resized = 0;
  view->OnResize = [&](TObject* s) {
    EXPECT_EQ(s, view.get());
    ++resized;
    // The application fits again from its resize handler.
    view->Fit(true, 0);
  };
  view->resize(500, 300);
  QResizeEvent ev(QSize(500, 300), QSize(991, 552));
  QApplication::sendEvent(view.get(), &ev);
  EXPECT_EQ(resized, 1);
  EXPECT_NEAR(view->Zoom(), 10, 1e-9);
  EXPECT_EQ(view->ZoomedWidth(), 400);
  EXPECT_EQ(view->OffX(), 50);
}

TEST_F(ViewTest, ScrollBarsAppearOnlyWhenTheImageExceedsTheArea) {
  view->SetBorderStyle(bsNone);
  view->resize(300, 200);
  LoadImage(250, 150);
  EXPECT_EQ(view->GetClientWidth(), 300);
  EXPECT_EQ(view->GetClientHeight(), 200);
  LoadImage(600, 150);
  // Only the width is too large. The horizontal bar lowers the client height, but 150 rows still
  // fit above it, so no vertical bar takes width.
  EXPECT_EQ(view->GetClientWidth(), 300);
  EXPECT_LT(view->GetClientHeight(), 200);  // the horizontal bar took room
  EXPECT_EQ(view->MaxViewX(), 600 - 300);
  view->SetScrollBars(ssNone);
  EXPECT_EQ(view->GetClientHeight(), 200);
  // Fit hides them again.
  view->SetScrollBars(ssBoth);
  view->Fit(true, 0);
  // Fit reduces 600 x 150 to 50 %, that is 300 x 75. No bar is needed then, so the full client
  // area is available again.
  EXPECT_EQ(view->GetClientHeight(), 200);
  EXPECT_EQ(view->GetClientWidth(), 300);
}

TEST_F(ViewTest, HandlersReachComponentsCreatedBeforeAndAfter) {
  std::vector<std::string> calls;
  // Set before either component exists, so the handler has to be passed on when Proc() and IO()
  // create them. Repeated calls must return the same objects.
  view->OnProgress = [&](TObject*, int per) { calls.push_back("first " + std::to_string(per)); };
  TVistrelProc* proc = view->Proc();
  TVistrelIO* io = view->IO();
  EXPECT_EQ(view->Proc(), proc);
  EXPECT_EQ(view->IO(), io);
  EXPECT_TRUE(proc->AutoUndo());
  EXPECT_EQ(proc->UndoLimit(), 1);
  EXPECT_EQ(proc->AttachedVistrel(), static_cast<IVXProcView*>(view.get()));
  EXPECT_EQ(io->AttachedVistrel(), static_cast<IVXIOView*>(view.get()));
  EXPECT_EQ(io->VXBitmap(), view->VXBitmap());
  ASSERT_TRUE(bool(proc->OnProgress));
  // Calling the component's own event shows the link to the view: the text pushed by the view's
  // handler must appear in the list.
  proc->OnProgress(proc, 7);
  ASSERT_TRUE(bool(io->OnProgress));
  io->OnProgress(io, 8);

  // Set after first use: both components take the new handlers.
  int finished = 0;
  TObject* lastSender = nullptr;
  // Replacing the view's handlers must also replace what the existing components call, so no later
  // entry may begin with "first".
  view->OnProgress = [&](TObject*, int per) { calls.push_back("second " + std::to_string(per)); };
  view->OnFinishWork = [&](TObject* s) { ++finished; lastSender = s; };
  int saved = 0;
  view->OnSaveUndo = [&](TObject*, TVXUndoSource) { ++saved; };

  LoadImage(40, 30, clGray);
  proc->IntensityRGBAll(10, 10, 10);
  // Each channel of grey, 0x80, is raised by 10 to 0x8a.
  EXPECT_EQ(PixelColor(*view->VXBitmap(), 0, 0), RGBColor(0x8a, 0x8a, 0x8a));
  EXPECT_EQ(finished, 1);
  // OnFinishWork passes on the component that did the work, not the view, so one handler can tell
  // processing from I/O.
  EXPECT_EQ(lastSender, proc);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(proc->UndoCount(), 1);

  const std::string file = (TestTempDir() / "view_handlers.png").string();
  io->SaveToFile(file);
  ASSERT_FALSE(io->Aborting()) << io->LastError();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(lastSender, io);
  // The bitmap is cut to 2 x 2 before loading, so a width of 40 can only come from the file.
  FillBitmap(*view->VXBitmap(), 2, 2, clRed);
  ASSERT_TRUE(io->LoadFromFile(file, true)) << io->LastError();
  EXPECT_EQ(view->VXBitmap()->Width(), 40);
  EXPECT_EQ(finished, 3);
  std::filesystem::remove(file);

  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "first 7");
  EXPECT_EQ(calls[1], "first 8");
  // rfind with position 0 matches only at the start of the string, which makes it a prefix test.
  for (std::size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].rfind("second ", 0), 0u) << calls[i];
  EXPECT_EQ(calls.back(), "second 100");
}

TEST_F(ViewTest, IONotificationRaisesLoadEventsInOrder) {
  TVXBitmap b;
  FillBitmap(b, 12, 9, clRed);
  const std::string file = (TestTempDir() / "view_events.png").string();
  {
    // A separate view writes the file, so its events cannot mix with those recorded from the view
    // under test.
    TVistrelView writer;
    writer.Assign(&b);
    writer.IO()->SaveToFile(file);
    ASSERT_FALSE(writer.IO()->Aborting());
  }
  std::vector<std::string> events;
  view->OnBeforeLoadImage = [&](TObject*) { events.push_back("before"); };
  view->OnImageLoaded = [&](TObject*) { events.push_back("loaded"); };
  view->OnIONotify = [&](TObject* s, TVistrelIO* io, TVXIOWorkType w) {
    EXPECT_EQ(s, view.get());
    EXPECT_EQ(io, view->IO());
    events.push_back("notify " + std::to_string(int(w)));
  };
  view->show();  // a view in a window of its own hears of its IO's work
  ASSERT_TRUE(view->IO()->LoadFromFile(file, false));
  std::filesystem::remove(file);
  // Each specific event comes before the general notification for the same step: "before" then
  // notify 0, "loaded" then notify 1.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "notify 0", "loaded", "notify 1"}));
  EXPECT_EQ(view->VXBitmap()->Width(), 12);
  // Loading replaces the image without marking it modified, unlike Clear.
  EXPECT_FALSE(view->Modified());
  EXPECT_TRUE(view->ImageHasContent());
}

TEST_F(ViewTest, MouseMoveReportsClientCoordinatesAndShiftState) {
  view->resize(100, 80);
  int gotX = -1, gotY = -1;
  TShiftState gotShift;
  view->OnMouseMove = [&](TObject*, TShiftState s, int x, int y) { gotShift = s; gotX = x; gotY = y; };
  // A move has no button of its own, hence NoButton; the held left button is in the buttons
  // argument and must arrive as ssLeft beside ssShift.
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 7), QPointF(10, 7), Qt::NoButton, Qt::LeftButton,
                   Qt::ShiftModifier);
  QApplication::sendEvent(view.get(), &move);
  // Qt reports positions from the widget's corner. The default frame is on here, so its width is
  // taken off to get client coordinates.
  EXPECT_EQ(gotX, 10 - TVXView::kFrameWidth);
  EXPECT_EQ(gotY, 7 - TVXView::kFrameWidth);
  EXPECT_TRUE(gotShift.Contains(ssShift));
  EXPECT_TRUE(gotShift.Contains(ssLeft));
  EXPECT_FALSE(gotShift.Contains(ssCtrl));
}

TEST_F(ViewTest, WorkPostedFromAnotherThreadRunsOnTheViewsThread) {
  const std::thread::id gui = std::this_thread::get_id();
  std::vector<std::string> seen;
  view->OnProgress = [&](TObject* s, int per) {
    EXPECT_EQ(std::this_thread::get_id(), gui);
    EXPECT_EQ(s, view.get());
    seen.push_back("progress " + std::to_string(per));
  };
  view->OnFinishWork = [&](TObject* s) {
    EXPECT_EQ(s, view->IO());
    seen.push_back("finish");
  };
  view->OnImageLoaded = [&](TObject*) { seen.push_back("loaded"); };
  // Creates the I/O component on this thread before the worker starts, so the posted notifications
  // find it in place.
  view->IO();
  std::thread worker([&] {
    view->PostProgress(42);
    view->PostIONotification(vxftAfterLoad);
    view->PostFinishWork();
    view->PostUpdate();
  });
  worker.join();
  // join() makes it valid to read the list here, and its being empty shows that the Post calls
  // only queue work. The handlers run in processEvents, in the order posted; the posted update
  // adds no entry.
  EXPECT_TRUE(seen.empty());
  QApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"progress 42", "loaded", "finish"}));
}

TEST_F(ViewTest, ExceptionsInHandlersBecomeMessages) {
  std::vector<std::string> shown;
  auto old = SetExceptionDisplay([&](const std::string& m) { shown.push_back(m); });
  view->OnResize = [](TObject*) { throw EVXException("resize failed"); };
  view->resize(120, 80);
  QResizeEvent ev(QSize(120, 80), QSize(100, 30));
  QApplication::sendEvent(view.get(), &ev);
  // The display function is global and captures a local list, so the old one goes back before the
  // test ends.
  SetExceptionDisplay(old);
  EXPECT_EQ(shown, std::vector<std::string>{"resize failed"});
}

// ---------------------------------------------------------------------------- painting

class PaintTest : public ViewTest {
protected:
  // grab() paints the widget into a pixmap without needing it on screen, so painting can be
  // checked on a hidden view.
  QImage Render() { return view->grab().toImage(); }
};

TEST_F(PaintTest, ImageIsCentredOnBackground) {
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(100, 80);
  view->SetBackground(clRed);
  TVXBitmap b;
  FillBitmap(b, 20, 10, clBlue);
  // Two opposite corners get their own colours, so a flipped or shifted picture fails where a
  // plain blue block might pass.
  SetPixelColor(b, 0, 0, clLime);
  SetPixelColor(b, 19, 9, clWhite);
  view->Assign(&b);
  const QImage img = Render();
  ASSERT_EQ(img.width(), 100);
  ASSERT_EQ(img.height(), 80);
  // Image at (40, 35)..(59, 44).
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool inside = x >= 40 && x < 60 && y >= 35 && y < 45;
      TColor want = inside ? clBlue : clRed;
      if (x == 40 && y == 35) want = clLime;
      if (x == 59 && y == 44) want = clWhite;
      ASSERT_EQ(ImageColor(img, x, y), want) << x << "," << y;
    }
}

TEST_F(PaintTest, ZoomSamplesNearestWithoutInterpolation) {
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(40, 20);
  view->SetBackground(clWhite);
  TVXBitmap b;
  FillBitmap(b, 4, 2, clBlack);
  SetPixelColor(b, 1, 0, clRed);
  SetPixelColor(b, 2, 1, clLime);
  view->Assign(&b);
  view->SetZoom(500);  // 20 x 10 at (10, 5)
  const QImage img = Render();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      TColor want = clWhite;
      if (x >= 10 && x < 30 && y >= 5 && y < 15) {
        // At 500 % each source pixel covers a 5 x 5 block. Window x 15 to 19 and y 5 to 9 give sx
        // 1 and sy 0, so exactly that block must be red, with no mixed colours at its edges.
        const int sx = (x - 10) / 5, sy = (y - 5) / 5;
        want = (sx == 1 && sy == 0) ? clRed : (sx == 2 && sy == 1) ? clLime : clBlack;
      }
      ASSERT_EQ(ImageColor(img, x, y), want) << x << "," << y;
    }
}

TEST_F(PaintTest, FrameSurroundsClientArea) {
  view->SetScrollBars(ssNone);
  view->resize(30 + 2 * TVXView::kFrameWidth, 20 + 2 * TVXView::kFrameWidth);
  view->SetBackground(clRed);
  LoadImage(10, 4, clBlue);
  const QImage img = Render();
  const int f = TVXView::kFrameWidth;
  EXPECT_EQ(ImageColor(img, f, f), clRed);
  // The client area is 30 x 20 and the image 10 x 4, so it covers (10, 8) to (19, 11) inside the
  // frame. The checks take its first pixel, its last, and the one just right of it.
  EXPECT_EQ(ImageColor(img, f + 10, f + 8), clBlue);
  EXPECT_EQ(ImageColor(img, f + 19, f + 11), clBlue);
  EXPECT_EQ(ImageColor(img, f + 20, f + 11), clRed);
  // Walks through the frame's thickness on the left and top sides; no step may show the background
  // colour.
  for (int i = 0; i < f; ++i) {
    EXPECT_NE(ImageColor(img, i, 10), clRed);
    EXPECT_NE(ImageColor(img, 15, i), clRed);
  }
}

// The visible part of a scrolled image, in every storage: file-backed rows are read one at
// a time, the others in parallel.
class ScrolledPaintTest : public PaintTest, public ::testing::WithParamInterface<TVXLocation> {};

TEST_P(ScrolledPaintTest, ShowsTheVisiblePartOfTheImage) {
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(400, 300);
  TVXBitmap& b = *view->VXBitmap();
  // A limit of zero puts the allocation in a file, and a very large one keeps it in memory. It has
  // to be set before Allocate, which is where the storage is chosen.
  b.SetMinFileSize(GetParam() == vxFile ? 0 : std::int64_t(1) << 40);
  b.Allocate(1000, 700, vx24RGB, -1);
  if (GetParam() == vxTBitmap) view->SetLegacyBitmap(true);
  ASSERT_EQ(b.Location(), GetParam());
  // Red and green repeat every 256 pixels, so blue carries the block numbers. Within 1000 x 700 no
  // two pixels share a colour, and a wrong offset of any size shows up.
  auto color = [](int x, int y) { return RGBColor(x % 256, y % 256, (x / 256) * 50 + (y / 256) * 10); };
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 1000; ++x) SetPixelColor(b, x, y, color(x, y));
  view->Update();
  view->SetViewX(420);
  view->SetViewY(333);
  const QImage img = Render();
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) ASSERT_EQ(ImageColor(img, x, y), color(x + 420, y + 333)) << x << "," << y;
  // Painting only reads: the bitmap keeps its pixels and can still be written.
  EXPECT_EQ(b.Access(), (TVXDataAccessSet{vxdRead, vxdWrite}));
  SetPixelColor(b, 500, 400, clWhite);
  // Rows 399 and 400 lie at the written pixel, 0 and 699 at the ends. Column 3 must be unchanged
  // in all of them after the write.
  for (int y : {0, 399, 400, 699}) ASSERT_EQ(PixelColor(b, 3, y), color(3, y));
  EXPECT_EQ(PixelColor(b, 500, 400), clWhite);
}

INSTANTIATE_TEST_SUITE_P(Storage, ScrolledPaintTest, ::testing::Values(vxFile, vxMemory, vxTBitmap));

// A platform bitmap lives in memory. An image that the images held in memory cannot take
// beside them (here: a budget of 1 MB more than what is held) is kept by a legacy view in a
// temporary file instead, loaded there straight from its file, and shown like any other.
TEST_F(PaintTest, ALegacyViewKeepsAnImageTooLargeForMemoryInAFile) {
  const std::string file = (TestTempDir() / "view_large.png").string();
  auto color = [](int x, int y) { return RGBColor(x % 256, y % 256, 90); };
  {
    TVistrelView writer;
    TVXBitmap& b = *writer.VXBitmap();
    b.Allocate(1000, 700, vx24RGB, -1);
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 1000; ++x) SetPixelColor(b, x, y, color(x, y));
    writer.IO()->SaveToFile(file);
    ASSERT_FALSE(writer.IO()->Aborting()) << writer.IO()->LastError();
  }
  view->SetLegacyBitmap(true);
  const std::int64_t saved = VXGlobalSettings().MaxResidentBitmapBytes;
  // The picture needs 1000 x 700 x 3 = 2,100,000 bytes, about twice the 1,048,576 left over. The
  // writer is already destroyed, so its bitmap is not part of the amount held.
  VXGlobalSettings().MaxResidentBitmapBytes = VXResidentBitmapBytes() + (1 << 20);
  const bool loaded = view->IO()->LoadFromFile(file, false);
  // The limit is a global setting. It is put back before the assertion, since a failed ASSERT
  // leaves the test at once and would carry the small budget into later tests.
  VXGlobalSettings().MaxResidentBitmapBytes = saved;
  std::filesystem::remove(file);
  ASSERT_TRUE(loaded) << view->IO()->LastError();
  EXPECT_EQ(view->VXBitmap()->Location(), vxFile);
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(400, 300);
  view->Update();
  view->SetViewX(300);
  view->SetViewY(200);
  const QImage img = Render();
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7) ASSERT_EQ(ImageColor(img, x, y), color(x + 300, y + 200)) << x << "," << y;
}

TEST_F(PaintTest, AlphaBlendsOverBackgroundAndOtherFormatsShowGrey) {
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(4, 1);
  view->SetBackground(clWhite);
  TVXBitmap b;
  FillBitmap(b, 4, 1, clBlack);
  b.AlphaChannel()->Fill(255);
  b.AlphaChannel()->Scanline(0)[1] = 0;
  b.AlphaChannel()->Scanline(0)[2] = 128;
  b.AlphaChannel()->SetFull(false);
  view->Assign(&b);
  QImage img = Render();
  EXPECT_EQ(ImageColor(img, 0, 0), clBlack);
  EXPECT_EQ(ImageColor(img, 1, 0), clWhite);
  // Alpha 128 leaves 127/255 of the white background under the black pixel, hence 127 in each
  // channel.
  EXPECT_EQ(ImageColor(img, 2, 0), RGBColor(127, 127, 127));

  TVXBitmap g(4, 1, vx8g, 77);
  view->Assign(&g);
  img = Render();
  EXPECT_EQ(ImageColor(img, 3, 0), RGBColor(77, 77, 77));
}

// An alpha plane written the way decoders and filters write it (rows through Scanline, the
// plane's Full flag untouched) is blended over the background in every storage.
class AlphaPaintTest : public PaintTest, public ::testing::WithParamInterface<TVXLocation> {};

TEST_P(AlphaPaintTest, AlphaPlaneBlendsOverTheBackground) {
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(ssNone);
  view->resize(40, 10);
  view->SetBackground(clWhite);
  // The switch to platform storage comes before Allocate here, so the new image has to be created
  // in that storage rather than moved there.
  if (GetParam() == vxTBitmap) view->SetLegacyBitmap(true);
  TVXBitmap& b = *view->VXBitmap();
  b.SetMinFileSize(GetParam() == vxFile ? 0 : std::int64_t(1) << 40);
  b.Allocate(40, 10, vx24RGB, double(clBlack));
  ASSERT_EQ(b.Location(), GetParam());
  TVXBitmap* a = b.AlphaChannel();
  for (int y = 0; y < 10; ++y) {
    std::uint8_t* row = a->Scanline(y);
    // Three bands: opaque for x 0 to 9, clear for 10 to 19, half for the rest. Columns 5, 15 and
    // 25 below sample one each, in the first and last rows.
    for (int x = 0; x < 40; ++x) row[x] = x < 10 ? 255 : x < 20 ? 0 : 128;
  }
  view->Update();
  const QImage img = Render();
  for (int y : {0, 9}) {
    EXPECT_EQ(ImageColor(img, 5, y), clBlack);
    EXPECT_EQ(ImageColor(img, 15, y), clWhite);
    EXPECT_EQ(ImageColor(img, 25, y), RGBColor(127, 127, 127));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, AlphaPaintTest, ::testing::Values(vxMemory, vxFile, vxTBitmap));

TEST_F(PaintTest, TransparentPngLoadedThroughTheIOIsBlended) {
  const std::string file = (TestTempDir() / "view_transparent.png").string();
  {
    TVXBitmap b;
    FillBitmap(b, 8, 8, clRed);
    for (int y = 0; y < 8; ++y) b.AlphaChannel()->Scanline(y)[7] = 0;  // the right column clear
    b.AlphaChannel()->SetFull(false);
    TVistrelIO io(&b);
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  // The window has the size of the image, so window and image pixels coincide and column 7 can be
  // read directly.
  MakeFullView(8, 8);
  view->SetBackground(clLime);
  view->SetLegacyBitmap(true);
  ASSERT_TRUE(view->IO()->LoadFromFile(file, false)) << view->IO()->LastError();
  std::filesystem::remove(file);
  ASSERT_TRUE(view->VXBitmap()->HasAlphaChannel());
  const QImage img = Render();
  EXPECT_EQ(ImageColor(img, 0, 0), clRed);
  EXPECT_EQ(ImageColor(img, 7, 0), clLime);
  EXPECT_EQ(ImageColor(img, 7, 7), clLime);
}

TEST_F(PaintTest, BackBufferIsKeptBetweenPaints) {
  view->SetBorderStyle(bsNone);
  view->resize(20, 20);
  LoadImage(10, 10, clBlue);
  view->show();
  Render();
  // cacheKey identifies the contents of a QImage and changes when they are altered or replaced, so
  // an equal key means that the buffer was not drawn again.
  const qint64 key = view->BackBuffer().cacheKey();
  Render();
  EXPECT_EQ(view->BackBuffer().cacheKey(), key);  // nothing changed: not rendered again
  view->SetBackground(clRed);
  // Reads the buffer without a paint in between: asking for it after a change must already give
  // the new background.
  EXPECT_EQ(ImageColor(view->BackBuffer(), 0, 0), clRed);
}

TEST_F(PaintTest, BusyComponentKeepsTheLastPictureOfAFileBackedBitmap) {
  view->SetBorderStyle(bsNone);
  view->resize(20, 20);
  view->show();
  TVXBitmap& b = *view->VXBitmap();
  b.SetMinFileSize(0);
  b.Allocate(20, 20, vx24RGB, double(clBlue));
  ASSERT_EQ(b.Location(), vxFile);
  view->Update();
  EXPECT_EQ(ImageColor(Render(), 5, 5), clBlue);
  view->RecordProgressTask(vxtProcessing);  // as a filter does while it runs
  // The bitmap is red from here on, but while the task is recorded the view has to keep showing
  // the blue picture, since reading a file-backed row could move the row pointer in use.
  b.Fill(double(clRed));
  view->Update();
  std::uint8_t* row = b.Scanline(3);  // the filter's row pointer
  EXPECT_EQ(ImageColor(Render(), 5, 5), clBlue);
  EXPECT_EQ(b.Scanline(3), row);  // the paint did not move it
  view->RecordProgressTask(vxtUnknown);
  // Ending the task is enough for the next paint to show the red rows; no further Update is
  // called.
  EXPECT_EQ(ImageColor(Render(), 5, 5), clRed);
  // Rows in memory are safe to read at any time.
  view->SetLegacyBitmap(true);
  view->RecordProgressTask(vxtProcessing);
  view->VXBitmap()->Fill(double(clLime));
  view->Update();
  EXPECT_EQ(ImageColor(Render(), 5, 5), clLime);
  view->RecordProgressTask(vxtUnknown);
}

}  // namespace

// A profiled picture shows, after every kind of change, what a view rendering it afresh
// shows: the colours kept between renders never stand in for samples that changed, whatever
// changed them (rows written with no notice, a zoom or a pan, another profile).
TEST_F(PaintTest, ProfiledPictureShowsEveryChangeAsAFreshRenderDoes) {
  const std::vector<std::uint8_t> p3 = colortest::DisplayP3();
  const struct {
    const char* name;
    TVXPixelFormat pf;
    std::vector<std::uint8_t> icc;
  } cases[] = {{"24-bit", vx24RGB, p3},
               {"32-bit", vx32RGB, p3},
               {"48-bit", vx48RGB, p3},
               {"grey", vx8g, colortest::GrayProfile(1.8)},
               {"CMYK", vxCMYK, colortest::CMYKProfile()}};
  MakeFullView(160, 120);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVXBitmap b;
    ASSERT_TRUE(b.Allocate(300, 200, c.pf));
    std::uint32_t seed = 7;
    // A fixed seed and unsigned wrap-around give the same sequence on every run, so a failure can
    // be repeated.
    auto next = [&seed] { return std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (int y = 0; y < b.Height(); ++y) {
      std::uint8_t* row = b.Scanline(y);
      // Noise over a ramp: each part is at most 127, so the sum stays within 254 and does not
      // wrap. The loop runs over bytes, which suits every format in the table.
      for (std::int64_t i = 0; i < b.RowLen(); ++i) row[i] = std::uint8_t(next() / 2 + (y + i) % 128);
    }
    b.SetColorProfile(TVXColorProfile::FromICC(c.icc));
    view->Assign(&b);
    view->Fit(true, 0);
    // Builds the reference: a new view with the same bitmap, size, zoom and position, and no
    // colours kept from earlier renders.
    auto fresh = [&] {
      TVistrelView other;
      other.SetBorderStyle(bsNone);
      other.SetScrollBars(ssNone);
      other.resize(view->size());
      other.Assign(view->VXBitmap());
      // Zoom goes before the position, because SetZoom moves the view to hold its centre and the
      // position is limited by the zoomed size.
      other.SetZoom(view->Zoom());
      other.SetViewX(view->ViewX());
      other.SetViewY(view->ViewY());
      // copy() takes the pixels out before the temporary view and its buffer are destroyed.
      return other.BackBuffer().copy();
    };
    const QImage first = view->BackBuffer().copy();
    ASSERT_EQ(first, fresh());
    for (int k = 0; k < 2; ++k) {
      view->Update();
      EXPECT_EQ(view->BackBuffer(), first) << "repainted unchanged";
    }

    TVXBitmap& shown = *view->VXBitmap();
    auto scribble = [&] {  // a block, and single pixels over the picture
      for (int y = 80; y < 120; ++y)
        for (std::int64_t i = 100; i < 160; ++i) shown.Scanline(y)[i] ^= 0x5a;
      for (int k = 0; k < 200; ++k) shown.Scanline(next() % 200)[next() % 250] ^= 0x81;
    };
    scribble();
    view->Update();
    EXPECT_NE(view->BackBuffer(), first);
    EXPECT_EQ(view->BackBuffer(), fresh()) << "rows written without a notice";

    view->SetZoom(100);
    view->SetViewX(37);
    EXPECT_EQ(view->BackBuffer(), fresh()) << "zoomed and panned";
    view->Update();
    scribble();
    view->Update();
    EXPECT_EQ(view->BackBuffer(), fresh()) << "written after the pan";

    if (c.pf == vx24RGB || c.pf == vx32RGB) {
      // The samples stay as they are and only the profile changes, so colours kept under the old
      // profile must be dropped. The new profile is an RGB one, which grey and CMYK samples could
      // not use.
      shown.SetColorProfile(TVXColorProfile::FromICC(colortest::RGBProfile(colortest::kAdobeRGB, 2.2, "wide")));
      view->Update();
      EXPECT_EQ(view->BackBuffer(), fresh()) << "another profile";
    }
  }
}
