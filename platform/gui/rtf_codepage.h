#pragma once
// Code pages of RTF text: the byte values of \'hh escapes and of 8-bit text are characters of
// the document's code page (\ansicpgN, \mac, \pc) or of the current font's (\fcharsetN, \cpgN).
#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <map>
#include <memory>

// The Windows code page that an RTF font character set stands for; 0 when the font uses
// the document's code page (ANSI, default and symbol sets, and unknown values).
int CodePageOfCharset(int charset);

// Decodes byte runs by code page number. Windows-1252 is built in; the others go through
// Qt's converters and fall back to Windows-1252 when Qt has no converter for them.
class TRtfDecoder {
public:
  QString Decode(int codePage, const QByteArray& bytes);

private:
  QStringDecoder* DecoderFor(int codePage);
  std::map<int, std::unique_ptr<QStringDecoder>> fDecoders;  // null: no converter
};
