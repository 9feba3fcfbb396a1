// Fuzz target of the RTF reader: any bytes into a fresh document must finish without a crash, hang or
// sanitizer report.
//
// The real fuzzer (clang with libFuzzer, from the packages clang-14 and libclang-rt-14-dev):
//   CC=clang-14 CXX=clang++-14 cmake -S . -B build-rtf-asan -DKV_FUZZ=ON -DKV_SANITIZE=ON
//   cmake --build build-rtf-asan --target fuzz_rtf
//   mkdir -p /tmp/rtf-corpus
//   LSAN_OPTIONS=suppressions=tests/rtf/lsan.supp build-rtf-asan/bin/fuzz_rtf -dict=tests/rtf/rtf.dict -max_len=4096
//       -max_total_time=300 -artifact_prefix=/tmp/rtf- /tmp/rtf-corpus tests/rtf/corpus
// New inputs land in the first folder; a failure writes /tmp/rtf-crash-<sha1> (or -timeout-, -oom-),
// which the fuzzer re-runs when given as its only argument. Keep it as a seed in tests/rtf/corpus once
// fixed.
//
// Built with KV_FUZZ_DRIVER (the ordinary build, test rtf_fuzz_corpus), main() below runs the same entry
// point over every file and folder named on its command line.
#include "platform/vcl/RtfReader.h"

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

#ifdef KV_FUZZ_DRIVER
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool RunFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return false;
  }
  const QByteArray data = file.readAll();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.constData()),
                         static_cast<std::size_t>(data.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int runs = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (QFileInfo(arg).isDir()) {
      QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        ok = RunFile(it.next()) && ok;
        ++runs;
      }
    } else {
      ok = RunFile(arg) && ok;
      ++runs;
    }
  }
  std::printf("%d inputs read\n", runs);
  // An empty corpus would make this test pass while checking nothing.
  return ok && runs > 0 ? 0 : 1;
}
#endif
