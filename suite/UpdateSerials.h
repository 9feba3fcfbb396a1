#pragma once
// The publication serial this user last accepted for each file of the update server, so that
// an older signed file served after a newer one is refused. Kept in the user's state folder
// ($XDG_STATE_HOME/kelvoran/update-serials), one "NAME SERIAL" line per file.

#include <cstdint>
#include <optional>
#include <string>

namespace vcl {

std::string UpdateSerialsFile();

// The serial last accepted for name; nullopt when none was (or the file cannot be read).
std::optional<std::int64_t> AcceptedSerial(const std::string& name);

// Keeps serial for name unless a higher one is kept already. The file is replaced whole, by a
// rename, so that a crash leaves the old or the new one. False when it could not be written.
bool AcceptSerial(const std::string& name, std::int64_t serial);

}  // namespace vcl
