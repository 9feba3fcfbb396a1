#pragma once
// Libraries loaded at run time, under the names the Windows API gives these calls.

#include <string>

namespace vcl {

using HMODULE = void*;

// A name with a "/" is opened as that file; a bare name goes through the system's search.
// nullptr when the library cannot be loaded.
HMODULE LoadLibrary(const std::string& fileName);
// nullptr when the module does not export that name (or there is no module).
void* GetProcAddress(HMODULE module, const char* procName);
// Sets call to the module's export of that name as the call's own type; false when it is missing.
template <typename Call>
bool GetProcAddress(HMODULE module, const char* procName, Call& call) {
  call = reinterpret_cast<Call>(GetProcAddress(module, procName));
  return call != nullptr;
}
// Why the last LoadLibrary or GetProcAddress here failed, as the system's loader says it; empty
// when it has said nothing since it was last asked.
std::string LoadError();
bool FreeLibrary(HMODULE module);
// The file of a loaded module; nullptr stands for the running executable.
std::string GetModuleFileName(HMODULE module = nullptr);

}  // namespace vcl
