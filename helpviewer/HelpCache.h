#pragma once
// The help pages read online, kept for reading offline in $XDG_CACHE_HOME/kelvoran/help/ (by
// default ~/.cache/kelvoran/help/), laid out as the server's /dov/. The folder stays below
// kHelpCacheLimit bytes: the pages kept longest ago go first.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helpviewer {

inline constexpr std::uintmax_t kHelpCacheLimit = 50u * 1024 * 1024;

// Empty when the user has no cache folder (no HOME).
std::string HelpCacheFolder();
// Keeps the page at Path below /dov/ ("index.html", "topics/scanning.html"); a path that is not
// plain names ("..", hidden files, a query) is not kept. False when nothing was kept.
bool KeepHelpPage(const std::string& Path, const std::string& Source, std::uintmax_t limit = kHelpCacheLimit);
// Keeps each page (its Path, its source) as KeepHelpPage does, the folder brought within limit
// once after all of them; how many of them are kept.
std::size_t KeepHelpPages(const std::vector<std::pair<std::string, std::string_view>>& Pages,
                          std::uintmax_t limit = kHelpCacheLimit);

}  // namespace helpviewer
