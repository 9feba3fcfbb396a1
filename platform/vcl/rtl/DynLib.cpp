/*
 * Wraps the dl* calls of the system's loader, turning null arguments into null or false results
 * and null C strings into empty ones.
 */
#include "platform/vcl/rtl/DynLib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace vcl {

HMODULE LoadLibrary(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  // Local binding keeps two loads of look-alike libraries (tests use stand-ins) apart.
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* procName) {
  if (!module || !procName) return nullptr;
  return dlsym(module, procName);
}

std::string LoadError() {
  const char* error = dlerror();
  return error ? error : "";
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

std::string GetModuleFileName(HMODULE module) {
  if (!module) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no terminating zero, so the length comes from its result.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  }
  link_map* map = nullptr;
  // The loader's own record of the module holds the path it was loaded from.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

}  // namespace vcl
