#include "installer/ProgramGroup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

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

}  // namespace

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
  for (const TGroupLink& entry : kProgramGroup) {
    link.SetLinkName(entry.name);
    link.SetLinkTarget(inFolder(entry.file));
    const std::string icon = inFolder(entry.icon);
    link.SetLauncher(
        {entry.comment, vcl::FileExists(icon) ? icon : std::string(), Split(entry.categories), entry.windowClass});
    link.CreateLink();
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
  }
  if (!result.Missing.empty())
    std::fprintf(stderr, "install: the program group is not complete:%s\n", result.Missing.c_str());
  return result;
}

}  // namespace installer
