// Linked into the test programs that run Qt WebEngine. In the sanitizer build the engine's
// own code (not ours) trips two checks: it pairs new and sized delete of different types, and
// it leaves singletons and the udev monitor's records for the process's end. These programs
// run without the first check and with those leaks suppressed; every other test keeps both.
#include "tests/support/WebEngineSanitizer.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return kvtest::kWebEngineAsanOptions; }
extern "C" const char* __lsan_default_suppressions() { return kvtest::kWebEngineLeakSuppressions; }
#endif
