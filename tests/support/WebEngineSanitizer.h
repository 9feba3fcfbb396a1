#pragma once
// What a sanitizer build needs to run Qt WebEngine: also for the programs a test starts.

namespace kvtest {

inline constexpr const char* kWebEngineAsanOptions = "new_delete_type_mismatch=0";
// On an X display a program also looks for the session bus, whose library keeps what it
// read when there is none.
inline constexpr const char* kWebEngineLeakSuppressions =
    "leak:libQt6WebEngineCore.so\n"
    "leak:libudev.so\n"
    "leak:libfontconfig.so\n"
    "leak:libdbus-1.so\n";

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace kvtest
