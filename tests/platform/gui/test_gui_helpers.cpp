// The platform's status bar texts, screen cursor and scriptable picture dialogs.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

#include "platform/gui/application.h"
#include "platform/gui/cursor.h"
#include "platform/gui/exceptions.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/picturedialogs.h"
#include "platform/gui/textutil.h"
#include "tests/suite/view/view_test_util.h"

// The input is a string of digits, so the empty string is a case too. The pairs 999 / 1234 and
// 123456 / 1234567 sit on either side of a group boundary: a separator appears only once a digit
// stands to its left, never in front of the first one.
TEST(AddThousandSeparators, InsertsBeforeEveryThirdDigitFromTheRight) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},           {"7", "7"},           {"999", "999"},         {"1234", "1,234"},
               {"12345", "12,345"}, {"123456", "123,456"}, {"1234567", "1,234,567"}, {"1000000", "1,000,000"}};
  for (const auto& c : cases)
    EXPECT_EQ(AddThousandSeparators(QString::fromLatin1(c.in), QChar(',')), QString::fromLatin1(c.out)) << c.in;
  // The separator is the caller's argument here; no locale is consulted.
  EXPECT_EQ(AddThousandSeparators(QStringLiteral("1920"), QChar('.')), QStringLiteral("1.920"));
}

TEST(IntToStrThousands, UsesTheLocalesSeparator) {
  // A default-constructed QLocale copies the current default. That default is process-wide, so it
  // is put back at the end for the tests that follow.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(IntToStrThousands(1920), QStringLiteral("1,920"));
  EXPECT_EQ(IntToStrThousands(640), QStringLiteral("640"));
  // Six thousand million does not fit in 32 bits, so this case fails if the value is narrowed on
  // the way.
  EXPECT_EQ(IntToStrThousands(6000000000LL), QStringLiteral("6,000,000,000"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(IntToStrThousands(1920), QStringLiteral("1.920"));
  QLocale::setDefault(saved);
}

// Widths in these tests are mostly measured with the same metrics the function under test
// receives, so the expectations follow whatever font the machine supplies.
class ShortenText : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt's font classes need a GUI application object, so this comes before the font is made.
    TestApp();
    QFont f;
    f.setPixelSize(12);
    fm = std::make_unique<QFontMetrics>(f);
  }
  int W(const QString& s) const { return fm->horizontalAdvance(s); }
  std::unique_ptr<QFontMetrics> fm;
};

TEST_F(ShortenText, ATextThatFitsIsUnchanged) {
  const QString t = QStringLiteral("/home/me/photos");
  // The width is exactly that of the text: the limit is inclusive, and an equal width must not
  // bring in an ellipsis.
  EXPECT_EQ(ShortenTextToWidth(true, t, *fm, W(t)), t);
  EXPECT_EQ(ShortenTextToWidth(false, t, *fm, W(t)), t);
}

TEST_F(ShortenText, PathEllipsisCutsTheMiddleAndKeepsTheLastComponent) {
  const QString t = QStringLiteral("/home/someone/a/rather/deep/folder/structure/holiday-photos");
  // The last width is the tightest of the three, with room for just two characters of the start,
  // the dots and the whole last component.
  for (int width : {200, 150, W(QStringLiteral("/h.../holiday-photos"))}) {
    const QString s = ShortenTextToWidth(true, t, *fm, width);
    EXPECT_LE(W(s), width) << s.toStdString();
    EXPECT_TRUE(s.endsWith(QStringLiteral(".../holiday-photos"))) << s.toStdString();
    const QString head = s.left(s.indexOf(QStringLiteral("...")));
    EXPECT_TRUE(t.startsWith(head)) << s.toStdString();
  }
  // Too narrow even for the last component: as much of its start as fits.
  const QString narrow = ShortenTextToWidth(true, t, *fm, W(QStringLiteral(".../holi")));
  EXPECT_TRUE(narrow.startsWith(QStringLiteral(".../holi"))) << narrow.toStdString();
  EXPECT_LE(W(narrow), W(QStringLiteral(".../holi")));
}

TEST_F(ShortenText, EndEllipsisKeepsTheStart) {
  const QString t = QStringLiteral("a_rather_long_file_name_from_a_camera_IMG_20240101_123456.jpg");
  const int width = W(t) / 2;
  const QString s = ShortenTextToWidth(false, t, *fm, width);
  ASSERT_TRUE(s.endsWith(QStringLiteral("...")));
  EXPECT_LE(W(s), width);
  EXPECT_TRUE(t.startsWith(s.chopped(3)));
  // One character more would not have fitted.
  EXPECT_GT(W(t.left(s.size() - 2) + QStringLiteral("...")), width);
}

TEST(ScreenCursor, HourGlassIsRestoredWhenAnExceptionLeavesTheScope) {
  TestApp();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  try {
    THourGlass hourglass;
    EXPECT_EQ(Screen.Cursor(), crHourGlass);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The handler lies outside the scope of hourglass, so unwinding has destroyed it before the
    // checks below run.
    throw std::runtime_error("save failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Screen.Cursor(), crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PictureDialog, TheHookAnswersInPlaceOfAPerson) {
  TestApp();
  TPictureDialogRequest seen{};
  SetPictureDialogHook([&](const TPictureDialogRequest& rq) -> std::optional<TPictureDialogAnswer> {
    seen = rq;
    if (rq.Kind == TPictureDialogKind::Save) return std::nullopt;  // Cancel
    return TPictureDialogAnswer{QStringLiteral("/chosen/picture.png"), 2};
  });
  TOpenPictureDialog open;
  open.Filter = QStringLiteral("All (*.png);;PNG (*.png)");
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(seen.Kind, TPictureDialogKind::Open);
  EXPECT_EQ(seen.Filter, open.Filter);
  EXPECT_EQ(open.FileName, QStringLiteral("/chosen/picture.png"));
  EXPECT_EQ(open.FilterIndex, 2);

  TSavePictureDialog save;
  save.FileName = QStringLiteral("/kept/name.jpg");
  EXPECT_FALSE(save.Execute());
  // The preset name reaches the hook in the request, and the cancelled dialog leaves it as it was.
  EXPECT_EQ(seen.FileName, QStringLiteral("/kept/name.jpg"));
  EXPECT_EQ(save.FileName, QStringLiteral("/kept/name.jpg"));
  // The hook holds a reference to the local seen, so it is removed before that variable goes away.
  SetPictureDialogHook({});
}

// Every box, an exception's too, is captioned with the application's title.
TEST(MessageBoxes, AreCaptionedWithTheApplicationTitle) {
  TestApp();
  const QString saved = Application.Title();
  Application.SetTitle(QStringLiteral("Title of the application"));
  const std::function<void()> shows[] = {
      [] { ShowExceptionMessage("Write Error"); },
      [] { MessageDlg(QStringLiteral("Cannot open"), mtWarning); },
  };
  for (const auto& show : shows) {
    // Fresh for each box: if none was found, it stays empty and the comparison below fails.
    QString caption;
    // Queued before show(), which blocks while the modal box is open. The box's own event loop
    // fires the timer, which reads the caption and closes the box so that show() can return.
    QTimer::singleShot(0, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        caption = box->windowTitle();
        box->close();
      }
    });
    show();
    EXPECT_EQ(caption.toStdString(), "Title of the application");
  }
  Application.SetTitle(saved);
}
