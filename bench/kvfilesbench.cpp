// kv-files-bench KIND FILE: reads a working file the way the LiveUpdater does, for a measure of
// what a hostile one costs (run it under /usr/bin/time for the peak memory).
//   ini FILE    the seven reads of the program check: five at the upgrade info, two at the download
//   cfg FILE    the signature check's reader: every line to the end
//   hist FOLDER the IP watch of a program in FOLDER: its history read at creation, written at the end
// Prints the seconds taken and what was read, or the error the program would show (exit 1).
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/vcl/rtl/IniFiles.h"
#include "platform/vcl/rtl/TextFile.h"
#include "platform/winshoe/IPWatch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ini|cfg|hist FILE\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1], name = argv[2];
  const auto start = std::chrono::steady_clock::now();
  std::string result;
  int code = 0;
  try {
    if (kind == "ini") {
      {
        vcl::TIniFile ini(name);
        result = ini.ReadString("UGINFO", "Title", "Title not found!");
        ini.ReadString("UGINFO", "CurVer", "Current Version not found!");
        ini.ReadString("UGINFO", "CurVer", "0");
        ini.ReadString("UGINFO", "UpgradeURL", "Upgrade URL not found!");
        ini.ReadString("UGINFO", "Desc", "DESCRIPTION / UPGRADES : No description found!");
      }
      vcl::TIniFile ini(name);
      ini.ReadString("UGINFO", "UpgradeURL", "ERROR");
      ini.ReadString("UGINFO", "Base", "ERROR");
    } else if (kind == "cfg") {
      vcl::TTextFile text(name);
      text.Reset();
      std::size_t lines = 0;
      std::string line;
      while (!text.Eof()) {
        text.Readln(line);
        ++lines;
      }
      result = std::to_string(lines) + " lines";
    } else if (kind == "hist") {
      winshoe::TWinshoeIPWatch::SetHistoryFolder(name);
      winshoe::TWinshoeIPWatch watch(nullptr);
      result = std::to_string(watch.IPHistory().size()) + " addresses";
    } else {
      std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    result = std::string("refused: ") + e.what();
    code = 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.2f s, %s\n", kind.c_str(), seconds, result.substr(0, 160).c_str());
  return code;
}
