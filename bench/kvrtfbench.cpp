// Benchmark of the RTF reader over long repetitive inputs: the time for 1 MB and for 4 MB of each pattern.
// A ratio well above 4 means the reader, or the document under it, grows worse than linearly.
// Run bench/kv-rtf-bench of a release build by hand after changing the reader.
#include "platform/vcl/rtf/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

struct Pattern {
  const char* name;
  const char* head;
  std::function<std::string(int)> unit;
};

double Seconds(const std::string& rtf) {
  QTextDocument document;
  const auto start = std::chrono::steady_clock::now();
  vcl::ReadRtf(rtf, document);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const auto same = [](const char* text) { return [s = std::string(text)](int) { return s; }; };
  const Pattern patterns[] = {
      {"open", "{\\rtf1 ", same("{")},
      {"close", "{\\rtf1 ", same("}")},
      {"u", "{\\rtf1 ", same("\\u")},
      {"u65", "{\\rtf1\\uc0 ", same("\\u65 ")},
      {"par", "{\\rtf1 ", same("\\par ")},
      {"x-par", "{\\rtf1 ", same("x\\par ")},
      {"line", "{\\rtf1 ", same("ab\\line ")},
      {"text", "{\\rtf1 ", same("abcdefgh ")},
      {"hex", "{\\rtf1 ", same("\\'e9")},
      {"sjis", "{\\rtf1\\ansicpg932 ", same("\\'82\\'a0")},
      {"bold", "{\\rtf1 ", same("\\b a\\b0 b")},
      {"group", "{\\rtf1 ", same("{\\b a}")},
      {"skip", "{\\rtf1 ", same("{\\*\\x ")},
      {"sizes", "{\\rtf1 ", [](int i) { return "\\fs" + std::to_string(i % 3000 + 1) + " a"; }},
      {"codepages", "{\\rtf1 ", [](int i) { return "\\ansicpg" + std::to_string(i) + "\\'e9"; }},
      {"fonts", "{\\rtf1 ",
       [](int i) {
         const std::string n = std::to_string(i);
         return "{\\fonttbl\\f" + n + " F" + n + ";}\\f" + n + " a";
       }},
      {"colours", "{\\rtf1 ",
       [](int i) {
         return "{\\colortbl;\\red" + std::to_string(i % 256) + "\\green" + std::to_string(i / 256 % 256) + ";}\\cf" +
                std::to_string(2 * i + 1) + " a";
       }},
  };
  for (const Pattern& p : patterns) {
    double seconds[2];
    for (int k = 0; k < 2; ++k) {
      const std::size_t size = std::size_t{k ? 4u : 1u} << 20;
      std::string rtf = p.head;
      for (int i = 0; rtf.size() < size; ++i) rtf += p.unit(i);
      seconds[k] = Seconds(rtf);
    }
    std::printf("%-10s 1 MB %7.3f s   4 MB %7.3f s   ratio %4.1f\n", p.name, seconds[0], seconds[1],
                seconds[1] / seconds[0]);
  }
}
