#include "installer/ProgramGroup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "installer/InstallManifest.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

namespace {

struct TGroupLink {
  const char* name;
  const char* file;  // in the destination folder
  // What its launcher adds for the menu: the icon is this picture in the destination folder,
  // when the product has it.
  const char* comment;
  const char* icon;
  const char* categories;  // separated by ";"
  const char* windowClass;
};

constexpr TGroupLink kProgramGroup[] = {
    {"Kelvoran 2.0", "Kelvoran", "Scan for trojans and keep them out", "Kelvoran.png", "System;Security", ""},
    {"LiveUpdater", "sigupdate", "Fetch the site news, new trojan signatures and program upgrades", "sigupdate.png",
     "System;Security", "sigupdate"},
    {"Kelvoran Help", "kelvoranhelp.html", "Read the Kelvoran help", "kelvoranhelp.png", "Utility;Documentation", ""},
    {"Online Help", "webguide", "Read the Kelvoran online help", "webguide.png", "Utility;Documentation", "webguide"}};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    if (to > from) parts.push_back(list.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

// An argument as the shortcut's command line keeps it: quoted, with the backslashes before a
// quote (and before the closing one) doubled.
std::string Quoted(const std::string& argument) {
  std::string q = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

}  // namespace

std::string ProgramGroupFolder() {
  TFastShellLink link(nullptr);
  SetUpProgramGroupLink(link);
  link.SetLinkName("Kelvoran");
  const std::string file = link.LinkFileName();
  return file.empty() ? std::string() : file.substr(0, file.rfind(vcl::PathDelim));
}

void SetUpProgramGroupLink(TFastShellLink& link) {
  link.CreateIn()->SetCreatePath(true);
  link.CreateIn()->SetShellFolder(sfProgramsMenu);
  link.CreateIn()->SetSubfolder(std::string(1, vcl::PathDelim) + "D Networks" + vcl::PathDelim + "Kelvoran" +
                                vcl::PathDelim);
  link.SetLinkName("My New ShellLink");
  link.SetRunAs(raNormal);
}

TProgramGroupResult WriteProgramGroup(TFastShellLink& link, const std::string& folder) {
  auto inFolder = [&folder](const std::string& name) { return vcl::IncludeTrailingPathDelimiter(folder) + name; };
  // Every file of the group is checked: the link files and the launchers beside them.
  TProgramGroupResult result;
  auto collect = [&] {
    std::vector<std::string> reported;
    for (const TLinkFault& fault : link.Faults()) {
      result.Missing += "\n" + fault.file + ": " + fault.reason;
      reported.push_back(fault.file);
    }
    for (const std::string& file : link.LinkFiles()) {
      result.Files.push_back(file);
      struct stat st {};
      bool there = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (!there && std::find(reported.begin(), reported.end(), file) == reported.end())
        result.Missing += "\n" + file + ": it is not there after writing";
    }
  };
  for (const TGroupLink& entry : kProgramGroup) {
    link.SetLinkName(entry.name);
    link.SetLinkTarget(inFolder(entry.file));
    const std::string icon = inFolder(entry.icon);
    link.SetLauncher(
        {entry.comment, vcl::FileExists(icon) ? icon : std::string(), Split(entry.categories), entry.windowClass});
    link.CreateLink();
    collect();
  }
  // The last: the installer, to take the install away again. It asks before it does.
  link.SetLinkName("Uninstall Kelvoran");
  link.SetLinkTarget(vcl::ProgramFileName());
  link.SetParamString("--uninstall " + Quoted(folder) + " --ask");
  link.SetLauncher({"Remove Kelvoran 2.0 from " + folder, std::string(), {"System", "Security"}, std::string()});
  link.CreateLink();
  link.SetParamString(std::string());
  collect();
  TInstallFault unrecorded;
  if (!AddGroupToManifest(folder, result.Files, unrecorded)) {
    result.Unrecorded = unrecorded.Text();
    std::fprintf(stderr, "install: the program group is not recorded for the uninstall: %s\n",
                 result.Unrecorded.c_str());
  }
  if (!result.Missing.empty())
    std::fprintf(stderr, "install: the program group is not complete:%s\n", result.Missing.c_str());
  return result;
}

}  // namespace installer
