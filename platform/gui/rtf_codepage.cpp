#include "platform/gui/rtf_codepage.h"

#include <array>
#include <string>

namespace {

// Windows-1252 bytes 0x80..0x9F; the other bytes are their Latin-1 characters. The five
// bytes that the code page leaves undefined map to themselves, as Windows does.
constexpr std::array<char16_t, 32> k1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString Decode1252(const QByteArray& bytes) {
  QString s;
  s.resize(bytes.size());
  QChar* out = s.data();
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? QChar(k1252High[b - 0x80]) : QChar(char16_t(b));
  }
  return s;
}

// The name Qt's converters know a Windows code page by.
std::string CodePageName(int cp) {
  switch (cp) {
    case 437: case 850: case 852: case 855: case 857: case 860: case 861: case 862: case 863:
    case 864: case 865: case 866: case 869:
      return "IBM" + std::to_string(cp);
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 10000: return "macintosh";
    case 20127: return "US-ASCII";
    case 65001: return "UTF-8";
    default: break;
  }
  if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
  return "windows-" + std::to_string(cp);
}

}  // namespace

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 77: return 10000;   // Mac Roman
    case 128: return 932;    // Shift JIS
    case 129: return 949;    // Hangul
    case 134: return 936;    // GB 2312
    case 136: return 950;    // Big5
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178: return 1256;   // Arabic
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Eastern European
    case 254: return 437;    // PC 437
    case 255: return 850;    // OEM
    default: return 0;
  }
}

QStringDecoder* TRtfDecoder::DecoderFor(int cp) {
  auto it = fDecoders.find(cp);
  if (it == fDecoders.end()) {
    const std::string name = CodePageName(cp);
    auto d = std::make_unique<QStringDecoder>(name.c_str(), QStringConverter::Flag::Stateless);
    if (!d->isValid()) d.reset();
    it = fDecoders.emplace(cp, std::move(d)).first;
  }
  return it->second.get();
}

QString TRtfDecoder::Decode(int cp, const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  if (cp != 1252 && cp > 0) {
    if (QStringDecoder* d = DecoderFor(cp)) {
      QString s = d->decode(bytes);
      d->resetState();
      return s;
    }
  }
  return Decode1252(bytes);
}
