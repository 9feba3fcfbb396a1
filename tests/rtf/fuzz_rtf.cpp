// Fuzz target of the RTF reader: any bytes into a fresh document must finish without a crash, hang or
// sanitizer report.
//
// `make fuzz` runs it under libFuzzer (scripts/fuzz.sh); the ordinary build replays the corpus (test
// rtf_fuzz_corpus).
#include "platform/vcl/rtf/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Font look-ups of the text layout want a GUI application; offscreen needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  // Font matching for odd family names warns a lot; the fuzzer's own output matters here.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QTextDocument document;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool rtf = vcl::ReadRtf(bytes, document);
  if (rtf != vcl::LooksLikeRtf(bytes)) std::abort();
  // Lay the result out too: formats the reader produced must be usable, not only storable.
  (void)document.toPlainText();
  (void)document.size();
  return 0;
}
