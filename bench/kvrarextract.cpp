// kv-rar-extract ARCHIVE DIR: extracts every file of ARCHIVE below DIR through TRAR, as the
// installer does, and prints each error code as "error N" on standard error.
// Exit status 0 when Extract returned True, 1 otherwise.

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "installer/RARArc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kv-rar-extract ARCHIVE DIR\n");
    return 2;
  }
  // The library converts names through the locale; without the user's, non-ASCII names
  // are cut short.
  std::setlocale(LC_ALL, "");
  // The zone named once, as the installer's main does: otherwise glibc stats /etc/localtime for
  // every file time the library converts, a call per file that the installer does not make.
  ::setenv("TZ", ":/etc/localtime", 0);
  installer::TRAR rar(nullptr);
  rar.SetArchiveName(argv[1]);
  rar.SetTargetDir(argv[2]);
  rar.OnProcessData = [](vcl::TObject*, unsigned char*, int, std::int64_t) { return 1; };
  rar.OnError = [](vcl::TObject*, int code) { std::fprintf(stderr, "error %d\n", code); };
  return rar.Extract() ? 0 : 1;
}
