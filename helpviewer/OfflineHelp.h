#pragma once
// Where a copy of the help lies for reading offline, laid out as the server's /dov/: the pages
// kept from reading online (HelpCache), the copy a vendor ships beside the program (help/),
// then the package's (kelvoran/help/ of each data folder, /usr/share/kelvoran/help/ among them).

#include <string>
#include <vector>

namespace helpviewer {

// Each page is read from the first of these folders that has it.
std::vector<std::string> OfflineHelpFolders();
// Whether one of the folders holds the help index (index.html).
bool OfflineHelpExists(const std::vector<std::string>& folders);

}  // namespace helpviewer
