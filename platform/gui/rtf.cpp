#include "platform/gui/rtf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QFile>
#include <QFont>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/exception.h"
#include "platform/gui/rtf_codepage.h"

namespace {

// Bounds that keep hostile input from taking memory or time; no real document comes near.
constexpr std::size_t kMaxDepth = 512;   // deeper groups share the state of the deepest
constexpr int kMaxWordLen = 32;          // letters of a control word (longer ones are unknown)
constexpr int kMaxParam = 1'000'000'000; // parameters are clamped to +-this
constexpr qsizetype kMaxFontName = 256;
constexpr std::size_t kMaxFonts = 4096;
constexpr std::size_t kMaxColors = 4096;
constexpr int kMaxFallbackChars = 16;    // \ucN
constexpr int kMaxTwips = 31680;         // 22 inches of indent or spacing
constexpr std::size_t kMaxTabs = 64;     // tab stops of one paragraph

enum class Dest { Text, Skip, FontTable, ColorTable };

struct CharState {
  bool bold = false, italic = false, underline = false, strike = false, hidden = false;
  int size = 24;  // half points
  int font = -1;
  int fg = -1, bg = -1;  // colour table indices; -1 for none
  int vertical = 0;      // 1 superscript, -1 subscript
  friend bool operator==(const CharState&, const CharState&) = default;
};

struct ParaState {
  Qt::Alignment align = Qt::AlignLeft;
  int left = 0, right = 0, first = 0, before = 0, after = 0;  // twips
  std::vector<int> tabs;                                      // tab stops, twips
  friend bool operator==(const ParaState&, const ParaState&) = default;
};

struct GroupState {
  CharState ch;
  ParaState para;
  Dest dest = Dest::Text;
  int uc = 1;  // fallback characters after \uN
};

struct FontEntry {
  QString name;
  int codePage = 0;  // 0: the document's
};

enum class W {
  // document
  Ansi, Mac, Pc, Pca, AnsiCpg, Deff, Uc, U, Bin,
  // destinations
  FontTbl, ColorTbl, SkipDest,
  // font and colour tables
  F, FCharset, Cpg, Red, Green, Blue,
  // breaks and special characters
  Par, Line, Tab, Char,
  // paragraph
  Pard, Ql, Qc, Qr, Qj, Li, Ri, Fi, Sb, Sa, Tx, DefTab,
  // character
  Plain, B, I, Ul, UlNone, Strike, V, Fs, Cf, Cb, Super, Sub, NoSuperSub,
};

struct WordInfo {
  W w;
  char16_t ch = 0;  // for W::Char
};

const std::unordered_map<std::string_view, WordInfo>& Words() {
  static const std::unordered_map<std::string_view, WordInfo> table = [] {
    std::unordered_map<std::string_view, WordInfo> t = {
        {"ansi", {W::Ansi}}, {"mac", {W::Mac}}, {"pc", {W::Pc}}, {"pca", {W::Pca}},
        {"ansicpg", {W::AnsiCpg}}, {"deff", {W::Deff}}, {"uc", {W::Uc}}, {"u", {W::U}},
        {"bin", {W::Bin}}, {"fonttbl", {W::FontTbl}}, {"colortbl", {W::ColorTbl}},
        {"f", {W::F}}, {"fcharset", {W::FCharset}}, {"cpg", {W::Cpg}},
        {"red", {W::Red}}, {"green", {W::Green}}, {"blue", {W::Blue}},
        {"par", {W::Par}}, {"sect", {W::Par}}, {"page", {W::Par}}, {"row", {W::Par}},
        {"line", {W::Line}}, {"tab", {W::Tab}}, {"cell", {W::Tab}}, {"nestcell", {W::Tab}},
        {"emdash", {W::Char, 0x2014}}, {"endash", {W::Char, 0x2013}},
        {"emspace", {W::Char, 0x2003}}, {"enspace", {W::Char, 0x2002}},
        {"qmspace", {W::Char, 0x2005}}, {"bullet", {W::Char, 0x2022}},
        {"lquote", {W::Char, 0x2018}}, {"rquote", {W::Char, 0x2019}},
        {"ldblquote", {W::Char, 0x201C}}, {"rdblquote", {W::Char, 0x201D}},
        {"zwj", {W::Char, 0x200D}}, {"zwnj", {W::Char, 0x200C}},
        {"pard", {W::Pard}}, {"ql", {W::Ql}}, {"qc", {W::Qc}}, {"qr", {W::Qr}}, {"qj", {W::Qj}},
        {"li", {W::Li}}, {"ri", {W::Ri}}, {"fi", {W::Fi}}, {"sb", {W::Sb}}, {"sa", {W::Sa}},
        {"tx", {W::Tx}}, {"deftab", {W::DefTab}},
        {"plain", {W::Plain}}, {"b", {W::B}}, {"i", {W::I}}, {"ul", {W::Ul}},
        {"uld", {W::Ul}}, {"uldb", {W::Ul}}, {"ulw", {W::Ul}}, {"ulwave", {W::Ul}},
        {"uldash", {W::Ul}}, {"ulth", {W::Ul}}, {"ulnone", {W::UlNone}},
        {"strike", {W::Strike}}, {"striked", {W::Strike}}, {"v", {W::V}},
        {"fs", {W::Fs}}, {"cf", {W::Cf}}, {"cb", {W::Cb}}, {"highlight", {W::Cb}},
        {"chcbpat", {W::Cb}}, {"super", {W::Super}}, {"sub", {W::Sub}},
        {"nosupersub", {W::NoSuperSub}},
    };
    // Destinations that hold no body text: pictures, objects, document information, page
    // furniture, tables of styles and lists, field instructions, bookmarks, annotations.
    for (std::string_view d :
         {"pict", "object", "objdata", "info", "stylesheet", "listtable", "listoverridetable",
          "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping",
          "latentstyles", "datastore", "pgdsctbl", "header", "headerl", "headerr", "headerf",
          "footer", "footerl", "footerr", "footerf", "footnote", "ftnsep", "ftnsepc", "ftncn",
          "aftnsep", "aftnsepc", "aftncn", "fldinst", "shp", "shpinst", "nonshppict", "txe",
          "xe", "tc", "bkmkstart", "bkmkend", "annotation", "atnid", "atnauthor", "atndate",
          "atrfstart", "atrfend", "filetbl", "template", "comment", "title", "subject", "author",
          "operator", "keywords", "doccomm", "company", "manager", "category", "hlinkbase",
          "buptim", "creatim", "printim", "revtim", "pn", "pntxta", "pntxtb", "private",
          "userprops", "docvar", "mmathPr", "background"})
      t.emplace(d, WordInfo{W::SkipDest});
    return t;
  }();
  return table;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr QChar kZeroWidthSpace(0x200B);

// Where a line may break, for the count of letters without one.
bool BreaksLine(QChar c) { return c.isSpace() || c == u'-' || c == kZeroWidthSpace || c == QChar(0x2028); }

// What a document has built, against the bounds of rtf.h.
class TDocumentBudget {
public:
  // Appends s to out, with a zero-width space wherever a run of letters would grow beyond
  // kRichTextMaxUnbroken, and as much of it as the character bound allows. False when s did
  // not fit whole: the document is then full.
  bool Take(const QString& s, QString& out) {
    const qsizetype room = kRichTextMaxCharacters - fChars;
    const qsizetype start = out.size();
    bool whole = true;
    for (const QChar c : s) {
      if (BreaksLine(c)) {
        fUnbroken = 0;
      } else if (++fUnbroken > kRichTextMaxUnbroken) {
        out += kZeroWidthSpace;
        fUnbroken = 1;
      }
      if (out.size() - start >= room) {
        whole = false;
        break;
      }
      out += c;
    }
    fChars += out.size() - start;
    return whole;
  }
  // Characters that still fit.
  qsizetype Room() const { return kRichTextMaxCharacters - fChars; }
  // Counts a paragraph end; false when there is no room for another paragraph.
  bool TakeParagraph() {
    fUnbroken = 0;
    return ++fParagraphs < kRichTextMaxParagraphs;
  }

private:
  qsizetype fChars = 0;
  int fParagraphs = 1;
  int fUnbroken = 0;
};

// The last paragraph of a document cut short at one of the bounds.
QString ShortenedNote() {
  return QStringLiteral("[The rest of the document is not shown: it is longer than %1 characters or %2 paragraphs.]")
      .arg(kRichTextMaxCharacters)
      .arg(kRichTextMaxParagraphs);
}

// Replaces UTF-16 surrogates that have no partner (from \uN) with U+FFFD.
void MendSurrogates(QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      s[i] = QChar::ReplacementCharacter;
    }
  }
}

class TRtfParser {
public:
  TRtfParser(const QByteArray& data, QTextDocument& doc)
      : fPos(data.constData()), fEnd(data.constData() + data.size()), fDoc(doc), fCursor(&doc) {}

  void Run() {
    while (fPos < fEnd && !fDone) {
      const char c = *fPos++;
      switch (c) {
        case '{': OpenGroup(); break;
        case '}': CloseGroup(); break;
        case '\\': ControlToken(); break;
        case '\r': case '\n': case '\0': break;
        default:
          if (fStack.empty()) break;  // nothing outside the document's group is text
          if (TakeFallback()) break;
          if (c == '\t') EmitChar(u'\t'); else AddByte(c);
          break;
      }
    }
    // A truncated file: what was read so far stands.
    if (!fDone) FinishDocument();
  }

private:
  // --- groups
  void OpenGroup() {
    FlushBytes();
    fSkipChars = 0;
    if (fStack.size() < kMaxDepth) fStack.push_back(fCur); else ++fOverflow;
  }

  void CloseGroup() {
    FlushBytes();
    fSkipChars = 0;
    if (fOverflow > 0) { --fOverflow; return; }
    if (fStack.empty()) return;  // a stray brace before the document
    // The document is the outermost group; what follows it is not read.
    if (fStack.size() == 1) {
      FinishDocument();
      fDone = true;
      return;
    }
    // A font entry whose ';' is missing ends with its group.
    if (fCur.dest == Dest::FontTable) CommitFontName();
    fCur = fStack.back();
    fStack.pop_back();
  }

  // The last paragraph needs no \par: it takes the paragraph format its text was written
  // in (the group that set it may have closed since), else the one in force.
  void FinishDocument() {
    FlushBytes();
    if (fCur.dest == Dest::FontTable) CommitFontName();
    FlushRun();
    fCursor.setBlockFormat(BlockFormat(fHasTextPara ? fTextPara : fCur.para));
  }

  // --- control words and symbols
  void ControlToken() {
    if (fPos >= fEnd) return;
    if (!IsLetter(*fPos)) {
      ControlSymbol(*fPos++);
      return;
    }
    char word[kMaxWordLen];
    int len = 0;
    bool tooLong = false;
    while (fPos < fEnd && IsLetter(*fPos)) {
      if (len < kMaxWordLen) word[len++] = *fPos; else tooLong = true;
      ++fPos;
    }
    bool hasParam = false;
    long long value = 0;
    bool negative = false;
    if (fPos + 1 < fEnd && *fPos == '-' && IsDigit(fPos[1])) {
      negative = true;
      ++fPos;
    }
    while (fPos < fEnd && IsDigit(*fPos)) {
      hasParam = true;
      if (value < kMaxParam) value = value * 10 + (*fPos - '0');
      ++fPos;
    }
    if (fPos < fEnd && *fPos == ' ') ++fPos;  // the delimiter belongs to the word
    const int param = int(std::min<long long>(value, kMaxParam)) * (negative ? -1 : 1);
    const std::string_view name(word, std::size_t(len));
    if (TakeFallback()) {
      if (name == "bin") SkipBinary(param);
      return;
    }
    if (tooLong) return;
    ControlWord(name, hasParam, param);
  }

  void ControlSymbol(char c) {
    if (c == '\'') {
      // Two hex digits; a lone one (a truncated file) is dropped, non-digits stay text.
      int byte = 0, digits = 0;
      while (digits < 2 && fPos < fEnd && HexValue(*fPos) >= 0) {
        byte = byte * 16 + HexValue(*fPos++);
        ++digits;
      }
      if (TakeFallback() || digits < 2) return;
      AddByte(char(byte));
      return;
    }
    if (TakeFallback()) return;
    switch (c) {
      case '\\': case '{': case '}': AddByte(c); break;
      case '*':  // an ignorable destination: none of them holds text we show
        SetDest(Dest::Skip);
        break;
      case '~': EmitChar(0x00A0); break;
      case '_': EmitChar(0x2011); break;
      case '-': EmitChar(0x00AD); break;
      case '\r': case '\n': EndParagraph(); break;
      default: break;  // \| \: and unknown symbols
    }
  }

  void ControlWord(std::string_view name, bool hasParam, int param) {
    const auto& words = Words();
    const auto it = words.find(name);
    if (it == words.end()) return;
    const W w = it->second.w;
    if (w == W::Bin) {
      SkipBinary(param);
      return;
    }
    if (w == W::U) {
      FlushBytes();
      // \uN is a signed 16-bit value; some writers give code points above it unsigned.
      const int code = param < 0 ? param + 65536 : param;
      if (code >= 0 && code <= 0xFFFF) {
        // a surrogate stays one UTF-16 unit, so that two \uN make one pair
        EmitText(QString(QChar(char16_t(code))));
      } else if (code <= 0x10FFFF) {
        const char32_t cp = char32_t(code);
        EmitText(QString::fromUcs4(&cp, 1));
      }
      fSkipChars = fCur.uc;
      return;
    }
    if (w == W::Uc) {
      fCur.uc = std::clamp(param, 0, kMaxFallbackChars);
      return;
    }
    switch (fCur.dest) {
      case Dest::Skip: return;
      case Dest::FontTable: FontTableWord(w, param); return;
      case Dest::ColorTable: ColorTableWord(w, param); return;
      case Dest::Text: break;
    }
    const bool on = !hasParam || param != 0;
    auto setChar = [this](auto apply) {
      FlushBytes();
      apply(fCur.ch);
    };
    auto twips = [param] { return std::clamp(param, -kMaxTwips, kMaxTwips); };
    switch (w) {
      case W::Ansi: fDocCodePage = 1252; break;
      case W::Mac: fDocCodePage = 10000; break;
      case W::Pc: fDocCodePage = 437; break;
      case W::Pca: fDocCodePage = 850; break;
      case W::AnsiCpg:
        if (param > 0) fDocCodePage = param;
        break;
      case W::Deff:
        fDefaultFont = param;
        setChar([param](CharState& s) { s.font = param; });
        break;
      case W::FontTbl: SetDest(Dest::FontTable); break;
      case W::ColorTbl:
        SetDest(Dest::ColorTable);
        fRed = fGreen = fBlue = -1;
        break;
      case W::SkipDest: SetDest(Dest::Skip); break;
      case W::Par: EndParagraph(); break;
      case W::Line: EmitChar(0x2028); break;
      case W::Tab: EmitChar(u'\t'); break;
      case W::Char: EmitChar(it->second.ch); break;
      case W::Pard: FlushBytes(); fCur.para = ParaState{}; break;
      case W::Ql: fCur.para.align = Qt::AlignLeft; break;
      case W::Qc: fCur.para.align = Qt::AlignHCenter; break;
      case W::Qr: fCur.para.align = Qt::AlignRight; break;
      case W::Qj: fCur.para.align = Qt::AlignJustify; break;
      case W::Li: fCur.para.left = twips(); break;
      case W::Ri: fCur.para.right = twips(); break;
      case W::Fi: fCur.para.first = twips(); break;
      case W::Sb: fCur.para.before = twips(); break;
      case W::Sa: fCur.para.after = twips(); break;
      case W::Tx:
        if (fCur.para.tabs.size() < kMaxTabs) fCur.para.tabs.push_back(std::clamp(param, 0, kMaxTwips));
        break;
      case W::DefTab:
        if (param > 0) fDoc.setDefaultTextOption(TabOption(fDoc.defaultTextOption(), std::min(param, kMaxTwips)));
        break;
      case W::Plain:
        setChar([this](CharState& s) { s = CharState{}; s.font = fDefaultFont; });
        break;
      case W::B: setChar([on](CharState& s) { s.bold = on; }); break;
      case W::I: setChar([on](CharState& s) { s.italic = on; }); break;
      case W::Ul: setChar([on](CharState& s) { s.underline = on; }); break;
      case W::UlNone: setChar([](CharState& s) { s.underline = false; }); break;
      case W::Strike: setChar([on](CharState& s) { s.strike = on; }); break;
      case W::V: setChar([on](CharState& s) { s.hidden = on; }); break;
      case W::Fs:
        setChar([&](CharState& s) { s.size = hasParam ? std::clamp(param, 2, 3276) : 24; });
        break;
      case W::F: setChar([param](CharState& s) { s.font = param; }); break;
      case W::Cf: setChar([param](CharState& s) { s.fg = param; }); break;
      case W::Cb: setChar([param](CharState& s) { s.bg = param; }); break;
      case W::Super: setChar([](CharState& s) { s.vertical = 1; }); break;
      case W::Sub: setChar([](CharState& s) { s.vertical = -1; }); break;
      case W::NoSuperSub: setChar([](CharState& s) { s.vertical = 0; }); break;
      default: break;  // table words outside their tables
    }
  }

  void FontTableWord(W w, int param) {
    switch (w) {
      case W::F:
        CommitFontName();
        fFontInTable = param;
        break;
      case W::FCharset:
        if (FontEntry* f = TableFont()) f->codePage = CodePageOfCharset(param);
        break;
      case W::Cpg:
        if (FontEntry* f = TableFont(); f && param > 0) f->codePage = param;
        break;
      case W::SkipDest: SetDest(Dest::Skip); break;
      default: break;
    }
  }

  void ColorTableWord(W w, int param) {
    const int v = std::clamp(param, 0, 255);
    switch (w) {
      case W::Red: fRed = v; break;
      case W::Green: fGreen = v; break;
      case W::Blue: fBlue = v; break;
      default: break;
    }
  }

  FontEntry* TableFont() {
    if (fFontInTable < 0) return nullptr;
    auto it = fFonts.find(fFontInTable);
    if (it == fFonts.end()) {
      if (fFonts.size() >= kMaxFonts) return nullptr;
      it = fFonts.emplace(fFontInTable, FontEntry{}).first;
    }
    return &it->second;
  }

  void CommitFontName() {
    if (fFontName.isEmpty()) return;
    if (FontEntry* f = TableFont()) f->name = fDecoder.Decode(fDocCodePage, fFontName).trimmed();
    fFontName.clear();
  }

  void SetDest(Dest d) {
    FlushBytes();
    fCur.dest = d;
  }

  // Skips the n bytes of binary data that follow \binN.
  void SkipBinary(int n) {
    if (n > 0) fPos += std::min<std::ptrdiff_t>(n, fEnd - fPos);
  }

  // True (and one fewer to go) while the fallback characters of a \uN are being dropped.
  bool TakeFallback() {
    if (fSkipChars <= 0) return false;
    --fSkipChars;
    return true;
  }

  // --- text
  void AddByte(char c) {
    switch (fCur.dest) {
      case Dest::Text:
        fBytes.append(c);
        // A byte gives at most one character: bytes beyond the room left cannot be shown, and
        // the flush cuts the document short instead of gathering them.
        if (fBytes.size() > fBudget.Room() + 4) FlushBytes();
        break;
      case Dest::FontTable:
        if (c == ';') CommitFontName();
        else if (fFontName.size() < kMaxFontName) fFontName.append(c);
        break;
      case Dest::ColorTable:
        if (c == ';' && fColors.size() < kMaxColors) {
          // An entry without components is the automatic colour.
          fColors.push_back(fRed < 0 && fGreen < 0 && fBlue < 0
                                ? QColor()
                                : QColor(std::max(fRed, 0), std::max(fGreen, 0), std::max(fBlue, 0)));
          fRed = fGreen = fBlue = -1;
        }
        break;
      case Dest::Skip: break;
    }
  }

  int CodePage() const {
    const auto it = fFonts.find(fCur.ch.font);
    if (it != fFonts.end() && it->second.codePage > 0) return it->second.codePage;
    return fDocCodePage;
  }

  // Decodes the bytes gathered so far in the current code page. Called before every change
  // of state, so the bytes are always those of the state in force.
  void FlushBytes() {
    if (fBytes.isEmpty()) return;
    const QString s = fDecoder.Decode(CodePage(), fBytes);
    fBytes.clear();
    EmitText(s);
  }

  void EmitChar(char16_t c) {
    FlushBytes();
    EmitText(QString(QChar(c)));
  }

  void EmitText(const QString& s) {
    if (fCur.dest != Dest::Text || fCur.ch.hidden || fDone) return;
    if (!fRun.isEmpty() && !(fRunState == fCur.ch)) FlushRun();
    if (fRun.isEmpty()) fRunState = fCur.ch;
    const bool whole = fBudget.Take(s, fRun);
    fTextPara = fCur.para;
    fHasTextPara = true;
    if (!whole) Shorten();
  }

  // The document is full: what was read stands, a last paragraph says so, and nothing more
  // is read.
  void Shorten() {
    FlushRun();
    fCursor.setBlockFormat(BlockFormat(fHasTextPara ? fTextPara : fCur.para));
    fCursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    fCursor.insertText(ShortenedNote());
    fDone = true;
  }

  void FlushRun() {
    if (fRun.isEmpty()) return;
    MendSurrogates(fRun);
    fCursor.insertText(fRun, CharFormat(fRunState));
    fRun.clear();
  }

  void EndParagraph() {
    FlushBytes();
    if (fCur.dest != Dest::Text || fDone) return;
    if (!fBudget.TakeParagraph()) {
      Shorten();
      return;
    }
    FlushRun();
    // The block got the format in force when it began; it changes only when that did.
    if (!fBlockFormatted || !(fBlockPara == fCur.para)) fCursor.setBlockFormat(BlockFormat(fCur.para));
    if (!fBlockFormatted || !(fBlockPara == fCur.para) || !(fBlockChar == fCur.ch)) {
      fBlockPara = fCur.para;
      fBlockChar = fCur.ch;
      fNextBlockFormat = BlockFormat(fBlockPara);
      fNextCharFormat = CharFormat(fBlockChar);
      fBlockFormatted = true;
    }
    fCursor.insertBlock(fNextBlockFormat, fNextCharFormat);
    fHasTextPara = false;
  }

  QTextCharFormat CharFormat(const CharState& s) const {
    QTextCharFormat f;
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    f.setFontStrikeOut(s.strike);
    f.setFontPointSize(s.size / 2.0);
    if (const auto it = fFonts.find(s.font); it != fFonts.end() && !it->second.name.isEmpty())
      f.setFontFamilies({it->second.name});
    if (const QColor* c = TableColor(s.fg)) f.setForeground(*c);
    if (const QColor* c = TableColor(s.bg)) f.setBackground(*c);
    if (s.vertical > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (s.vertical < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    return f;
  }

  const QColor* TableColor(int index) const {
    if (index < 0 || std::size_t(index) >= fColors.size() || !fColors[std::size_t(index)].isValid()) return nullptr;
    return &fColors[std::size_t(index)];
  }

  static QTextBlockFormat BlockFormat(const ParaState& p) {
    QTextBlockFormat f;
    f.setAlignment(p.align);
    f.setLeftMargin(px(p.left));
    f.setRightMargin(px(p.right));
    f.setTextIndent(px(p.first));
    f.setTopMargin(px(p.before));
    f.setBottomMargin(px(p.after));
    // A hanging first line stops at the left indent, as if a tab stop were set there.
    std::vector<int> stops = p.tabs;
    if (p.first < 0 && p.left > 0) stops.push_back(p.left);
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    if (!stops.empty()) {
      // Qt measures a block's tab positions from where its first line starts; RTF measures
      // stops from the left edge of the text. Tabs stand almost always in the first line.
      const int origin = p.left + p.first;
      QList<QTextOption::Tab> tabs;
      for (int t : stops)
        if (t > origin) tabs.append(QTextOption::Tab(px(t - origin), QTextOption::LeftTab));
      f.setTabPositions(tabs);
    }
    return f;
  }

  // 1440 twips to the inch, 96 pixels to the inch.
  static double px(int twips) { return twips / 15.0; }

  static QTextOption TabOption(QTextOption o, int twips) {
    o.setTabStopDistance(px(twips));
    return o;
  }

  const char* fPos;
  const char* const fEnd;
  QTextDocument& fDoc;
  QTextCursor fCursor;
  bool fDone = false;

  GroupState fCur;
  std::vector<GroupState> fStack;
  int fOverflow = 0;
  int fSkipChars = 0;

  int fDocCodePage = 1252;
  int fDefaultFont = -1;
  std::map<int, FontEntry> fFonts;
  int fFontInTable = -1;
  QByteArray fFontName;
  std::vector<QColor> fColors;
  int fRed = -1, fGreen = -1, fBlue = -1;

  TRtfDecoder fDecoder;
  QByteArray fBytes;
  QString fRun;
  CharState fRunState;
  ParaState fTextPara;  // the paragraph format of the latest text of the current paragraph
  bool fHasTextPara = false;
  TDocumentBudget fBudget;
  // The states the current block began with, and their formats for the next block.
  bool fBlockFormatted = false;
  ParaState fBlockPara;
  CharState fBlockChar;
  QTextBlockFormat fNextBlockFormat;
  QTextCharFormat fNextCharFormat;
};

// Suspends the document's undo history while it is filled: loading is not an edit.
class TUndoPause {
public:
  explicit TUndoPause(QTextDocument& d) : fDoc(d), fWas(d.isUndoRedoEnabled()) { d.setUndoRedoEnabled(false); }
  ~TUndoPause() { fDoc.setUndoRedoEnabled(fWas); }
  TUndoPause(const TUndoPause&) = delete;
  TUndoPause& operator=(const TUndoPause&) = delete;

private:
  QTextDocument& fDoc;
  bool fWas;
};

}  // namespace

bool IsRtf(const QByteArray& data) {
  qsizetype i = 0;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  return data.mid(i, 5) == "{\\rtf";
}

void ReadRtf(const QByteArray& data, QTextDocument& doc) {
  TUndoPause pause(doc);
  doc.clear();
  TRtfParser(data, doc).Run();
}

void LoadRichText(const QByteArray& data, QTextDocument& doc) {
  if (IsRtf(data)) {
    ReadRtf(data, doc);
    return;
  }
  TUndoPause pause(doc);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8.decode(data);
  if (utf8.hasError()) text = TRtfDecoder().Decode(1252, data);
  // The same bounds as for RTF: lines are paragraphs.
  TDocumentBudget budget;
  QString bounded;
  bounded.reserve(std::min<qsizetype>(text.size(), kRichTextMaxCharacters) + 64);
  bool whole = true;
  qsizetype at = 0;
  while (at < text.size() && whole) {
    qsizetype end = text.indexOf(u'\n', at);
    if (end < 0) end = text.size();
    whole = budget.Take(QStringView(text).mid(at, end - at).toString(), bounded);
    if (whole && end < text.size()) {
      whole = budget.TakeParagraph();
      if (whole) bounded += u'\n';
    }
    at = end + 1;
  }
  if (!whole) bounded += u'\n' + ShortenedNote();
  doc.setPlainText(bounded);
}

void LoadRichTextFile(const QString& fileName, QTextDocument& doc) {
  const std::string shown = "\"" + fileName.toStdString() + "\". ";
  // Opened without waiting: a FIFO with no writer would block the open itself.
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file " + shown + std::strerror(errno));
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EFileError("Cannot read file " + shown + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw EFileError("Cannot open file " + shown + "It is not a regular file.");
  const std::string tooLarge = "Cannot open file " + shown + "It is larger than " +
                               std::to_string(kRichTextMaxFileBytes >> 20) + " MB, the most that is read.";
  if (st.st_size > kRichTextMaxFileBytes) throw EFileError(tooLarge);
  // Read to the end, also when the file grew since the size was asked, but never past the cap.
  QByteArray data;
  data.resize(qsizetype(st.st_size) + 1);
  qsizetype got = 0;
  for (;;) {
    if (got == data.size()) {
      if (data.size() > kRichTextMaxFileBytes) throw EFileError(tooLarge);
      data.resize(std::min<qsizetype>(2 * data.size(), kRichTextMaxFileBytes + 1));
    }
    const ssize_t n = ::read(fd, data.data() + got, std::size_t(data.size() - got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError("Cannot read file " + shown + std::strerror(errno));
    }
    got += n;
  }
  data.truncate(got);
  LoadRichText(data, doc);
}
