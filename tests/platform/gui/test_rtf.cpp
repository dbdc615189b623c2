// The RTF reader: a table of hand-made documents read back as text with its formatting,
// real files made by other programs, and hostile input that must never crash or hang.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>

#include <random>
#include <string>
#include <vector>

#include "platform/gui/rtf.h"

namespace {

// Text layout needs a GUI application; one for the whole program.
class TGuiAppEnvironment : public ::testing::Environment {
public:
  // Picks the offscreen platform only when the environment names none, so the tests run without a
  // display and a caller can still choose another.
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are static
    // rather than locals of SetUp.
    static int argc = 1;
    static char name[] = "rtf_tests";
    static char* argv[] = {name, nullptr};
    fApp = new QGuiApplication(argc, argv);
  }
  // Deletes the application after the last test but before main returns, ahead of the destruction
  // of static objects.
  void TearDown() override { delete fApp; }

private:
  QGuiApplication* fApp = nullptr;
};
::testing::Environment* const kGuiApp = ::testing::AddGlobalTestEnvironment(new TGuiAppEnvironment);

// The document as text, each fragment whose format differs from plain 12-point text written
// as [properties:text], paragraphs on lines of their own.
std::string Describe(const QTextDocument& doc) {
  // The properties are written in a fixed order (weight, italic, underline, strike, size,
  // families, colours, position), and the expected strings depend on it: bold italic text is "[b
  // i:c]", never "[i b:c]".
  QString out;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    // The line break goes before every block but the first, so a single paragraph ends without one
    // and an empty paragraph shows as an empty line.
    if (block != doc.begin()) out += '\n';
    // Qt gives neighbouring characters of the same format as one fragment, so the result does not
    // depend on how many pieces the reader inserted the text in.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const QTextCharFormat f = frag.charFormat();
      QStringList props;
      if (f.fontWeight() >= QFont::Bold) props << "b";
      if (f.fontItalic()) props << "i";
      if (f.fontUnderline()) props << "u";
      if (f.fontStrikeOut()) props << "s";
      // A size of 12 points is left out whether it was set explicitly or not; \fs40, in half
      // points, shows as "20pt".
      if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() != 12)
        props << QString::number(f.fontPointSize()) + "pt";
      const QStringList families = f.fontFamilies().toStringList();
      if (!families.isEmpty()) props << families.join(',');
      // A brush without style means that no colour was set, which is how text after \cf0 is told
      // from text coloured explicitly.
      if (f.foreground().style() != Qt::NoBrush) props << f.foreground().color().name();
      if (f.background().style() != Qt::NoBrush) props << "bg" + f.background().color().name();
      if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) props << "sup";
      if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) props << "sub";
      if (props.isEmpty()) out += frag.text();
      else out += '[' + props.join(' ') + ':' + frag.text() + ']';
    }
  }
  return out.toStdString();
}

// Each call reads into a new document, so no format or text carries over between cases.
std::string ReadDescribed(const QByteArray& rtf) {
  QTextDocument doc;
  ReadRtf(rtf, doc);
  return Describe(doc);
}

// Looks in the rtf folder under VX_TEST_DATA. A file that can't be opened gives an empty array, so
// callers must check: the pandoc test fails on it and the mutation test skips it.
QByteArray ReadFixture(const char* name) {
  QFile f(QString(qgetenv("VX_TEST_DATA")) + "/rtf/" + name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The input is a C string and ends at its first zero byte, so a document containing one can't be
// put in this table. The name also becomes part of the test's name.
struct RtfCase {
  const char* name;
  const char* rtf;
  const char* expected;  // UTF-8
};

class RtfRead : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfRead, TextAndFormatting) {
  const RtfCase& c = GetParam();
  EXPECT_EQ(ReadDescribed(QByteArray(c.rtf)), std::string(c.expected)) << c.rtf;
}

const RtfCase kCases[] = {
    {"plain", R"({\rtf1\ansi Hello, world.})", "Hello, world."},
    {"delimiter space belongs to the word", R"({\rtf1 \b  two spaces})", "[b: two spaces]"},
    {"bold on and off", R"({\rtf1 a\b b\b0 c})", "a[b:b]c"},
    {"groups restore the state", R"({\rtf1 a{\b b{\i c}d}e})", "a[b:b][b i:c][b:d]e"},
    {"underline, strike, none", R"({\rtf1\ul u\ulnone n\strike s\strike0 x})", "[u:u]n[s:s]x"},
    {"plain resets", R"({\rtf1\b\i a\plain b})", "[b i:a]b"},
    {"font size in half points", R"({\rtf1\fs40 big\fs17 small})", "[20pt:big][8.5pt:small]"},
    {"font table", R"({\rtf1\deff0{\fonttbl{\f0\froman Times;}{\f1\fswiss\fcharset0 Arial;}}a\f1 b})",
     "[Times:a][Arial:b]"},
    {"font table without groups", R"({\rtf1{\fonttbl\f0\fnil Mono;\f1\fnil Sans;}\f1 x})", "[Sans:x]"},
    {"font name without semicolon", R"({\rtf1{\fonttbl{\f3 Serif}}\f3 x})", "[Serif:x]"},
    {"colour table", R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}\cf1 r\cf2\highlight1 h\cf0\highlight0 a})",
     "[#ff0000:r][#0000ff bg#ff0000:h]a"},
    {"colour index out of range", R"({\rtf1{\colortbl;\red1\green2\blue3;}\cf9 a})", "a"},
    {"super- and subscript", R"({\rtf1 x\super 2\nosupersub y\sub i})", "x[sup:2]y[sub:i]"},
    {"escaped braces and backslash", R"({\rtf1 \{a\}\\})", "{a}\\"},
    {"symbols", R"({\rtf1 a\~b\_c\-d})", "a\u00A0b\u2011c\u00ADd"},
    {"named characters", R"({\rtf1 \lquote q\rquote  \ldblquote d\rdblquote  \emdash\endash\bullet})",
     "\u2018q\u2019 \u201Cd\u201D \u2014\u2013\u2022"},
    {"paragraphs, lines, tabs", "{\\rtf1 a\\par b\\line c\\tab d\tb\\\nnext}", "a\nb\u2028c\td\tb\nnext"},
    {"raw line ends are not text", "{\\rtf1 a\r\nb\nc}", "abc"},
    {"hex in Windows-1252", R"({\rtf1\ansi caf\'e9 \'80\'96\'93})", "café €–“"},
    {"raw 8-bit text in Windows-1252", "{\\rtf1\\ansi caf\xe9}", "café"},
    {"hex in the document code page", R"({\rtf1\ansi\ansicpg1251 \'e4\'e0})", "да"},
    {"hex in the font's character set", R"({\rtf1{\fonttbl{\f0 A;}{\f1\fcharset161 G;}}\f1\'e1\f0\'e1})",
     "[G:α][A:á]"},
    {"\\u with its fallback", R"({\rtf1 \u8364?\u233\'e9x})", "€éx"},
    {"\\uc2 skips two", R"({\rtf1\uc2\u8364ab c})", "€ c"},
    {"\\uc0 skips none", R"({\rtf1\uc0\u233 x})", "éx"},
    {"\\uc is scoped to its group", R"({\rtf1{\uc0\u233}\u233?x})", "ééx"},
    {"fallback ends with the group", R"({\rtf1\uc3{\u233}abc})", "éabc"},
    {"negative \\u and a surrogate pair", R"({\rtf1 \u-10179?\u-8704?!})", "😀!"},
    {"unsigned surrogates", R"({\rtf1 \u55357?\u56832?})", "😀"},
    {"lone surrogate", R"({\rtf1 \u-10179?x})", "\uFFFDx"},
    {"ignorable destination", R"({\rtf1 a{\*\unknowndest hidden {nested} text}b})", "ab"},
    {"unknown word is ignored, its text kept", R"({\rtf1 a\foo1 b{\bar c}})", "abc"},
    {"picture as hex", R"({\rtf1 before {\pict\pngblip\picw2 89504e470d0a{}7d7b} after})", "before  after"},
    {"picture with binary braces", "{\\rtf1 a{\\pict\\bin6 }}{{\\}}b}", "ab"},
    {"shape picture and its fallback", R"({\rtf1 a{\*\shppict{\pict 00}}{\nonshppict{\pict 00}}b})", "ab"},
    {"info, style sheet, header", R"({\rtf1{\info{\title T}{\author A}}{\stylesheet{\s0 Normal;}}{\header H}x})", "x"},
    {"field keeps its result", R"({\rtf1 see {\field{\*\fldinst HYPERLINK "u"}{\fldrslt{\ul here}}}.})",
     "see [u:here]."},
    {"hidden text", R"({\rtf1 a{\v secret}b})", "ab"},
    {"table cells and rows", R"({\rtf1\trowd\cellx1000\cellx2000 a\cell b\cell\row c})", "a\tb\t\nc"},
    {"truncated in a group", R"({\rtf1 a{\b b)", "a[b:b]"},
    {"truncated in a hex escape", R"({\rtf1 a\'4)", "a"},
    {"truncated after a backslash", "{\\rtf1 a\\", "a"},
    {"truncated in a \\bin", "{\\rtf1 a\\bin99999 xyz", "a"},
    {"text after the document", R"({\rtf1 a}b})", "a"},
    {"stray closing brace first", R"(}{\rtf1 a})", "a"},
    {"huge parameters are clamped", R"({\rtf1\fs99999999999999999 x\fs0 y\u99999999999?z})",
     "[1638pt:x][1pt:yz]"},
    {"over-long control word", R"({\rtf1 a\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb b})", "ab"},
    {"invalid hex digits", R"({\rtf1 a\'zzb})", "azzb"},
    {"empty document", R"({\rtf1})", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, RtfRead, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(RtfParagraphs, AlignmentAndIndentsPerParagraph) {
  QTextDocument doc;
  // RTF measures in twips, 1440 to the inch, and the margins are expected at 96 pixels to the
  // inch, so 15 twips make a pixel: \li1440 is 96, \fi-360 is -24 and \sa300 is 20. The \pard
  // before each later paragraph must clear the earlier settings, or the last would inherit the
  // indent.
  ReadRtf(R"({\rtf1\qc centred\par\pard\li1440\fi-360\sa300 indented\par\pard\qr right})", doc);
  ASSERT_EQ(doc.blockCount(), 3);
  const QTextBlockFormat centred = doc.findBlockByNumber(0).blockFormat();
  const QTextBlockFormat indented = doc.findBlockByNumber(1).blockFormat();
  const QTextBlockFormat right = doc.findBlockByNumber(2).blockFormat();
  // The mask drops the vertical alignment flags, which are stored in the same value.
  EXPECT_EQ(centred.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(indented.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_DOUBLE_EQ(indented.leftMargin(), 96);  // one inch
  EXPECT_DOUBLE_EQ(indented.textIndent(), -24);
  EXPECT_DOUBLE_EQ(indented.bottomMargin(), 20);
  EXPECT_EQ(right.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_DOUBLE_EQ(right.leftMargin(), 0);
}

TEST(RtfParagraphs, TabStopsFromTheFirstLinesStart) {
  QTextDocument doc;
  // At 15 twips to the pixel, the first paragraph has its indent at 48 and its first line at 48 -
  // 24 = 24. The stops at 96 and 144 become 72 and 120, and the indent itself becomes 24. The
  // second paragraph starts at 48, so its stop at 24 is dropped and the one at 96 becomes 48.
  ReadRtf(R"({\rtf1\deftab360{\pard\li720\fi-360\tx1440\tx2160 1.\tab item\par}{\pard\li720\tx360\tx1440 a\tab b}})", doc);
  ASSERT_EQ(doc.blockCount(), 2);
  auto positions = [&](int block) {
    std::vector<double> p;
    for (const QTextOption::Tab& t : doc.findBlockByNumber(block).blockFormat().tabPositions()) p.push_back(t.position);
    return p;
  };
  // Hanging: the left indent is a stop too; positions count from the first line's start (24 px).
  EXPECT_EQ(positions(0), (std::vector<double>{24, 72, 120}));
  // Stops left of where the line starts are dropped.
  EXPECT_EQ(positions(1), (std::vector<double>{48}));
  // \deftab360 is 360 / 15 = 24 pixels and applies to the document as a whole, not to a paragraph.
  EXPECT_DOUBLE_EQ(doc.defaultTextOption().tabStopDistance(), 24);
}

TEST(RtfCodePages, DoubleByteHexPairsMakeOneCharacter) {
  // Which legacy encodings Qt can convert depends on how it was built, so a missing converter
  // skips the test instead of failing it.
  if (!QStringDecoder("Shift_JIS").isValid()) GTEST_SKIP() << "Qt has no Shift_JIS converter here";
  // Each \'xx gives a single byte, and 82 a0 means a character only as a pair. Decoding byte by
  // byte would break both characters.
  EXPECT_EQ(ReadDescribed(R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})"), "あい");
  // No code page is named here: the encoding has to come from the character set of the font in
  // use.
  EXPECT_EQ(ReadDescribed(R"({\rtf1{\fonttbl{\f0\fcharset128 M;}}\f0\'93\'fa\'96\'7b})"), "[M:日本]");
}

TEST(RtfRead, LoadingIsNotAnUndoableEdit) {
  QTextDocument doc;
  ReadRtf(R"({\rtf1 one})", doc);
  ReadRtf(R"({\rtf1 two})", doc);  // replaces, does not append
  EXPECT_EQ(doc.toPlainText(), "two");
  // Checked together with the next line: undo must remain switched on for later edits, since
  // switching it off would also leave nothing to undo.
  EXPECT_TRUE(doc.isUndoRedoEnabled());
  EXPECT_FALSE(doc.isUndoAvailable());
}

TEST(RtfRead, DeepNestingKeepsItsText) {
  QByteArray deep = R"({\rtf1 )";
  // A reader that called itself for every group could run out of stack at this depth. Only the
  // innermost group is bold, so " after" also shows that the state is restored through all the
  // closing braces.
  deep += QByteArray(100000, '{') + "\\b deep" + QByteArray(100000, '}') + " after}";
  EXPECT_EQ(ReadDescribed(deep), "[b:deep] after");
  // Never closed: the text is still read.
  EXPECT_EQ(ReadDescribed(R"({\rtf1 )" + QByteArray(100000, '{') + "x"), "x");
}

// Input counts as RTF only if "{\rtf" follows optional white space; "{\rt" is not enough and is
// kept literally. Other input is text, read as UTF-8 when valid and otherwise as Windows-1252: a
// lone E9 byte is not valid UTF-8 and becomes "é".
TEST(RichText, PlainTextFallback) {
  struct Case {
    QByteArray data;
    QString text;
  } cases[] = {
      {"plain {text} \\par", "plain {text} \\par"},
      {"  \n{\\rtf1 rtf after white space}", "rtf after white space"},
      {"caf\xc3\xa9\nline", "café\nline"},  // UTF-8
      {"caf\xe9", "café"},                  // not UTF-8: Windows-1252
      {"{\\rt not rtf}", "{\\rt not rtf}"},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    LoadRichText(c.data, doc);
    EXPECT_EQ(doc.toPlainText(), c.text) << c.data.constData();
  }
}

TEST(RtfRealFiles, PandocDocument) {
  // tests/data/rtf/pandoc.rtf: written by pandoc 2.17 (Debian 12) from pandoc.md beside it.
  const QByteArray rtf = ReadFixture("pandoc.rtf");
  // An empty array means that the fixture could not be read; stopping here keeps that apart from a
  // reader failure.
  ASSERT_FALSE(rtf.isEmpty());
  QTextDocument doc;
  ReadRtf(rtf, doc);
  const QString text = doc.toPlainText();
  EXPECT_TRUE(text.startsWith("Title\nSome bold and italic text, code, café — “quotes” 😀 日本語.\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\u2022\titem one\n\u2022\titem two\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Before  after.")) << "the picture is skipped, the text around it kept";
  EXPECT_TRUE(text.contains("a link")) << "the field's result is kept";
  EXPECT_FALSE(text.contains("HYPERLINK"));
  // These are the first bytes of a PNG file in hex, so finding them would mean that picture data
  // had leaked into the text.
  EXPECT_FALSE(text.contains("89504e47"));
  // Plain text carries no formatting, so fonts, sizes and styles are checked on the described
  // form, by searching for single fragments.
  const std::string described = Describe(doc);
  EXPECT_NE(described.find("[b 18pt Helvetica:Title]"), std::string::npos) << described;
  EXPECT_NE(described.find("[b Helvetica:bold]"), std::string::npos);
  EXPECT_NE(described.find("[i Helvetica:italic]"), std::string::npos);
  EXPECT_NE(described.find("[Courier:code]"), std::string::npos);
  EXPECT_NE(described.find("[u Helvetica:a link]"), std::string::npos);
  EXPECT_DOUBLE_EQ(doc.findBlockByNumber(2).blockFormat().leftMargin(), 24);  // \li360
}

TEST(RtfRealFiles, EnscriptHighlightedSource) {
  // The test needs the external program and is skipped where it is not installed.
  const QString enscript = QStandardPaths::findExecutable("enscript");
  if (enscript.isEmpty()) GTEST_SKIP() << "enscript is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile src(dir.filePath("a.c"));
  ASSERT_TRUE(src.open(QIODevice::WriteOnly));
  // The source holds what RTF has to escape, braces and a backslash, plus one byte beyond ASCII,
  // so an exact match later proves that all of them survive the round trip.
  src.write("#include <stdio.h>\n/* caf\xe9 */\nint main(void) { return printf(\"{}\\n\"); }\n");  // Latin-1
  // Closing flushes the buffered text to disk before the other program reads the file.
  src.close();
  QProcess p;
  p.start(enscript, {"--quiet", "--language=rtf", "-Ec", "-o", dir.filePath("a.rtf"), src.fileName()});
  // Also false if the program could not be started; the limit of 30 seconds keeps a stuck one from
  // blocking the test run.
  ASSERT_TRUE(p.waitForFinished(30000));
  QFile out(dir.filePath("a.rtf"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  QTextDocument doc;
  LoadRichText(out.readAll(), doc);
  EXPECT_EQ(doc.toPlainText(),
            "#include <stdio.h>\n/* café */\nint main(void) { return printf(\"{}\\n\"); }\n");
  const std::string described = Describe(doc);
  EXPECT_NE(described.find("[b Courier New:include]"), std::string::npos) << described;
  EXPECT_NE(described.find("[i Courier New:/* café */]"), std::string::npos) << described;
}

// Truncations, byte flips and inserted RTF punctuation of real and hand-made documents:
// every one must read without crashing (the sanitizer builds catch what a plain run misses).
TEST(RtfRobustness, MutatedDocumentsNeverCrash) {
  // The table's documents serve as seeds too, so a case added there is also mutated here.
  std::vector<QByteArray> seeds = {ReadFixture("pandoc.rtf")};
  for (const RtfCase& c : kCases) seeds.emplace_back(c.rtf);
  // The fixed seed repeats the same mutations on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(20261221);
  // Characters with a meaning in RTF syntax, which reach more of the parser than random bytes
  // would. The array ends in a zero byte, which the sizeof punct - 1 below keeps from being
  // picked.
  const char punct[] = "{}\\'*;-0123456789abuc ";
  int reads = 0;
  for (const QByteArray& seed : seeds) {
    // An unreadable fixture gives an empty seed, for which the range of positions below would be 0
    // to -1, which the distribution does not allow.
    if (seed.isEmpty()) continue;
    for (int n = 0; n < 40; ++n) {
      QByteArray m = seed;
      // Positions run up to the last byte, so the index is always valid and a truncation removes
      // at least one byte.
      std::uniform_int_distribution<qsizetype> pos(0, m.size() - 1);
      // The 40 rounds cycle through the three kinds of damage: 14 truncations, 13 replaced bytes
      // and 13 insertions, each applied to a new copy of the seed.
      switch (n % 3) {
        case 0: m.truncate(pos(rng)); break;
        case 1: m[pos(rng)] = char(rng() & 0xff); break;
        case 2: m.insert(pos(rng), punct[rng() % (sizeof punct - 1)]); break;
      }
      QTextDocument doc;
      ReadRtf(m, doc);
      ++reads;
    }
  }
  // Guards against passing with hardly any input: at 40 reads per seed, 25 seeds give exactly
  // 1000, so at least 26 non-empty ones are needed.
  EXPECT_GT(reads, 1000);
}

}  // namespace
