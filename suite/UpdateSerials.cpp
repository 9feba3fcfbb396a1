/*
 * Remembers the highest serial accepted for each name, reading the table from its file again on
 * each call.
 */
#include "suite/UpdateSerials.h"

#include "platform/vcl/rtl/WorkingFolder.h"
#include "suite/StateNumbers.h"

namespace vcl {

std::string UpdateSerialsFile() { return StateFolder() + "update-serials"; }

std::optional<std::int64_t> AcceptedSerial(const std::string& name) {
  const std::map<std::string, std::int64_t> serials = ReadStateNumbers(UpdateSerialsFile());
  auto it = serials.find(name);
  if (it == serials.end()) return std::nullopt;
  return it->second;
}

bool AcceptSerial(const std::string& name, std::int64_t serial) {
  std::map<std::string, std::int64_t> serials = ReadStateNumbers(UpdateSerialsFile());
  auto it = serials.find(name);
  // An equal or lower serial is a success without a write: with 7 kept, accepting 5 returns true
  // and 7 stays.
  if (it != serials.end() && it->second >= serial) return true;
  serials[name] = serial;
  return WriteStateNumbers(UpdateSerialsFile(), serials);
}

}  // namespace vcl
