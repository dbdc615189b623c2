// What a hostile document may make of the rich-text reader: documents generated here (one word
// of millions of letters, millions of \'hh escapes or of \par, long lines of plain or binary
// bytes) build a bounded document with no run of letters too long for the layout to break in
// linear time, and a file is read only when it is a regular file within the size cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/core/exception.h"
#include "platform/gui/rtf.h"

namespace fs = std::filesystem;

namespace {

QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "test_rtf_bounds";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

QByteArray Repeat(const QByteArray& head, const QByteArray& unit, qsizetype bytes, const QByteArray& tail) {
  QByteArray r = head;
  r.reserve(head.size() + bytes + tail.size());
  while (r.size() - head.size() < bytes) r += unit;
  return r + tail;
}

// The longest run of characters with no place where a line may break (a space, a dash, a zero
// width space, a paragraph end).
qsizetype LongestUnbreakableRun(const QTextDocument& doc) {
  qsizetype longest = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    qsizetype run = 0;
    for (const QChar c : b.text()) {
      if (c.isSpace() || c == u'-' || c == QChar(0x200B) || c == QChar(0x2028)) run = 0;
      else longest = std::max(longest, ++run);
    }
  }
  return longest;
}

struct THostile {
  const char* Name;
  std::function<QByteArray()> Make;
  bool Rtf;
  friend void PrintTo(const THostile& c, std::ostream* os) { *os << c.Name; }
};

const THostile kHostile[] = {
    {"long_word", [] { return Repeat("{\\rtf1\\ansi ", "a", 4'000'000, "}"); }, true},
    {"hex_escapes", [] { return Repeat("{\\rtf1\\ansi ", "\\'e9", 16'000'000, "}"); }, true},
    {"paragraphs", [] { return Repeat("{\\rtf1\\ansi ", "x\\par ", 6'000'000, "}"); }, true},
    {"empty_paragraphs", [] { return Repeat("{\\rtf1\\ansi ", "\\par", 4'000'000, "}"); }, true},
    {"plain_long_line", [] { return Repeat("", "x", 4'000'000, ""); }, false},
    {"plain_lines", [] { return Repeat("", "\n", 4'000'000, ""); }, false},
    {"binary",
     [] {
       std::mt19937 rng(7);
       QByteArray b(2'000'000, '\0');
       for (char& c : b) c = char(rng() & 0xff);
       b[0] = 'x';  // not RTF
       return b;
     },
     false},
};

class RtfHostile : public ::testing::TestWithParam<THostile> {};

TEST_P(RtfHostile, BuildsABoundedDocumentThatLaysOutInLinearTime) {
  App();
  const THostile& c = GetParam();
  const QByteArray data = c.Make();
  ASSERT_EQ(IsRtf(data), c.Rtf);
  QTextDocument doc;
  LoadRichText(data, doc);
  // Characters of text, and one separator per paragraph.
  EXPECT_LE(doc.characterCount(), kRichTextMaxCharacters + kRichTextMaxParagraphs + 200);
  EXPECT_LE(doc.blockCount(), kRichTextMaxParagraphs + 2);
  EXPECT_LE(LongestUnbreakableRun(doc), kRichTextMaxUnbroken);
  const bool shortened = doc.toPlainText().contains(QStringLiteral("not shown"));
  EXPECT_TRUE(shortened) << "a document cut short says so";
}

INSTANTIATE_TEST_SUITE_P(Generated, RtfHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RtfBounds, ADocumentWithinTheBoundsIsWhole) {
  App();
  // Long words are broken only where the layout needs it, and invisibly.
  const QByteArray word(3 * kRichTextMaxUnbroken, 'w');
  QTextDocument doc;
  ReadRtf("{\\rtf1 " + word + " end\\par next}", doc);
  QString text = doc.toPlainText();
  EXPECT_EQ(text.count(QChar(0x200B)), 2);
  text.remove(QChar(0x200B));
  EXPECT_EQ(text, QString::fromLatin1(word) + " end\nnext");
  EXPECT_FALSE(text.contains(QStringLiteral("not shown")));
}

// Runs body in a child that is killed after 20 s, so that a read that blocks fails the test
// instead of hanging it.
void InChildWithin20s(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "blocked" : "failed");
}

// The reason LoadRichTextFile gives for name, or "" when it loads.
std::string LoadError(const fs::path& name) {
  QTextDocument doc;
  try {
    LoadRichTextFile(QString::fromStdString(name.string()), doc);
    return "";
  } catch (const EFileError& e) {
    return e.what();
  }
}

TEST(RtfBounds, OnlyARegularFileWithinTheCapIsRead) {
  App();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = (fs::path(tmp ? tmp : "/tmp") / "rtf_bounds_XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  ASSERT_EQ(::mkfifo((dir / "fifo.rtf").c_str(), 0600), 0);
  // A file one byte over the cap, sparse: it takes no room.
  const int fd = ::open((dir / "huge.rtf").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(kRichTextMaxFileBytes) + 1), 0);
  ::close(fd);
  fs::create_symlink(dir / "fifo.rtf", dir / "link.rtf");

  InChildWithin20s([&] {
    const std::string fifo = LoadError(dir / "fifo.rtf"), link = LoadError(dir / "link.rtf"),
                      device = LoadError("/dev/zero"), huge = LoadError(dir / "huge.rtf");
    bool ok = true;
    for (const std::string& e : {fifo, link, device})
      ok &= e.find("not a regular file") != std::string::npos;
    ok &= huge.find("larger than") != std::string::npos && huge.find("huge.rtf") != std::string::npos;
    if (!ok) std::fprintf(stderr, "%s\n%s\n%s\n%s\n", fifo.c_str(), link.c_str(), device.c_str(), huge.c_str());
    return ok;
  });
  fs::remove_all(dir);
}

}  // namespace
