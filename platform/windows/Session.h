#pragma once
// The per-user session folder that the processes of a desktop session share, and the
// table of registered message names kept in it.

#include <cstdint>
#include <string>

namespace windows {

// Environment variable that names the session folder itself (tests use their own).
constexpr const char* kSessionDirVariable = "KELVORAN_SESSION_DIR";

// KELVORAN_SESSION_DIR, else $XDG_RUNTIME_DIR/kelvoran-windows, else /tmp/kelvoran-windows-<uid>.
std::string DefaultSessionFolder();

// Creates the folder (mode 0700) when it is missing and accepts it only when it is a real
// folder (not a link) owned by this user and closed to everybody else. On refusal, error
// says why.
bool OpenSessionFolder(const std::string& path, std::string& error);

constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// How long a registration waits for the table's lock: a peer that holds it longer has stopped
// (suspended, say), and must not stop this process with it.
constexpr int kTableLockWaitMs = 3000;

// The number of name in the table file of folder, adding the name when it is new;
// 0 when the name is not acceptable, the table is full or the file cannot be used, or when
// its lock is not free within lockWaitMs (then lockTimedOut is set, when given).
std::uint32_t RegisterName(const std::string& folder, const std::string& name, std::string& error,
                           int lockWaitMs = kTableLockWaitMs, bool* lockTimedOut = nullptr);

// Name comparison of the table: ASCII letters without regard to case, other bytes exactly.
std::string FoldName(const std::string& name);

}  // namespace windows
