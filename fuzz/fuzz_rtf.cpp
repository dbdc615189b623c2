// The RTF reader on arbitrary bytes, the way the information window loads a file.
#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

#include "platform/gui/rtf.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Text layout needs a GUI application; no display is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QTextDocument doc;
  // Read directly as RTF too when the bytes do not start like RTF, so that the fuzzer need
  // not find the signature first.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  if (size > 0 && data[0] == '!') ReadRtf(bytes, doc); else LoadRichText(bytes, doc);
  (void)doc.toPlainText();
  return 0;
}
