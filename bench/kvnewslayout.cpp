// kv-news-layout FILE...: loads each file into a news pane as the LiveUpdater's SITE NEWS page
// has it (353 x 214 pixels, Arial 11 px, shown on screen), and prints the seconds the reading and
// the text layout took, then the first paint, with what the pane ended up holding: paragraphs,
// lines, the laid-out height in pixels and whether the news was cut.
// Run it with QT_QPA_PLATFORM=offscreen; a file that takes longer than LIMIT seconds (environment
// KV_BENCH_LIMIT, default 60) is reported as such and the program ends.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/RichEdit.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  const char* limitText = std::getenv("KV_BENCH_LIMIT");
  const int limit = limitText && *limitText ? std::atoi(limitText) : 60;
  vcl::StartApplication(argc, argv, "kv-news-layout");
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    vcl::TRichEdit edit(nullptr);
    edit.SetBounds(0, 0, 353, 214);
    edit.SetFont(vcl::Face("Arial", 11));
    edit.SetReadOnly(true);
    edit.SetScrollBars(vcl::TScrollStyle::ssVertical);
    auto* widget = static_cast<QTextEdit*>(edit.Widget());
    widget->show();
    QApplication::processEvents();

    // A layout that never ends is a result too: say so rather than hang the run.
    bool finished = false;
    std::thread watchdog([&] {
      for (int s = 0; s < limit * 10 && !finished; ++s) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!finished) {
        std::printf("%s: not laid out in %d s\n", name.c_str(), limit);
        std::fflush(stdout);
        std::_Exit(1);
      }
    });
    auto start = std::chrono::steady_clock::now();
    const bool whole = edit.Lines().LoadFromFile(name);
    const double loaded = Since(start);
    start = std::chrono::steady_clock::now();
    widget->viewport()->repaint();
    QApplication::processEvents();
    const double painted = Since(start);
    finished = true;
    watchdog.join();

    QTextDocument* doc = widget->document();
    long lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      if (b.layout()) lines += b.layout()->lineCount();
    std::printf("%s: read and laid out in %.3f s, painted in %.3f s; %d paragraphs, %ld lines, %.0f px high%s\n",
                name.c_str(), loaded, painted, doc->blockCount(), lines, doc->documentLayout()->documentSize().height(),
                whole ? "" : ", cut");
    if (loaded + painted > 1.0) status = 1;
  }
  return status;
}
