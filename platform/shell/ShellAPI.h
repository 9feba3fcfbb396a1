#pragma once
// The shell's verbs: "open" hands a URL or a document to the program the desktop chose for it.

#include <cstdint>
#include <functional>
#include <string>

namespace vcl {
class TWinControl;
}

namespace shell {

using HINSTANCE = std::intptr_t;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = SW_SHOWNORMAL;

// ShellExecute's results up to 32 are errors.
constexpr HINSTANCE ERROR_FILE_NOT_FOUND = 2;
constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// Performs Operation ("open", or empty for the same) on File: a URL with a scheme, or a
// document path (relative ones below Directory). Owner would own the desktop's own boxes;
// Parameters are for programs and ShowCmd is the desktop's to honour. Returns a value above
// 32 when the desktop took the request.
HINSTANCE ShellExecute(vcl::TWinControl* Owner, const std::string& Operation, const std::string& File,
                       const std::string& Parameters, const std::string& Directory, int ShowCmd);

// What hands a URL to the desktop; true when the desktop took it.
using TUrlOpener = std::function<bool(const std::string& Url)>;
// Tests record the URLs with an opener of their own; an empty one restores the desktop's.
// Returns the opener that was in place.
TUrlOpener SetUrlOpener(TUrlOpener opener);

}  // namespace shell
