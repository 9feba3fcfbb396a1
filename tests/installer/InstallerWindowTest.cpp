// The installer window with scripted boxes, against archives packed with rar and a stand-in
// library for the codes the real one seldom gives.
#include <QIcon>
#include <QListWidget>
#include <QToolButton>
#include <QWidget>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/vcl/rtl/SysUtils.h"
#include "tests/installer/InstallerFixture.h"

namespace kvtest {
namespace {

using installer::RARHeaderData;

// Builds the form by hand instead of through Open(), because position and the empty label have to
// be read between AfterConstruction() and Show(). Everything after Show() is compared with fixed
// values, so moving a control or renaming a caption on the form means changing the numbers here
// too.
TEST_F(InstallerTest, TheWindowAsTheUserFirstSeesIt) {
  form = new installer::TForm1(nullptr);
  form->AfterConstruction();
  // Where it was placed; once shown, the window system puts its frame around that.
  EXPECT_EQ(form->Left(), 300);
  EXPECT_EQ(form->Top(), 170);
  EXPECT_TRUE(form->Label1->Caption().empty());
  // The start question comes up inside Show(), so its answer has to be queued before that call.
  dialogs.Answer("&Yes");
  form->Show();
  EXPECT_EQ(form->Caption(), " Choose Destination Directory ..");
  EXPECT_EQ(form->ClientWidth(), 368);
  EXPECT_EQ(form->ClientHeight(), 289);
  QWidget* window = form->Widget();
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window cannot be resized";
  Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  QList<QSize> sizes = window->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
  EXPECT_EQ(form->Font().Name, "MS Sans Serif");
  EXPECT_EQ(form->Font().Height, 11);

  struct Place {
    vcl::TControl* control;
    vcl::TControl* parent;
    int left, top, width, height;
    bool visible;
  };
  // Positions are relative to the parent named in the second column. Panel2 is the one entry
  // expected to be hidden, while ProgressBar1 inside it is expected to be visible: Visible() is
  // taken as the control's own setting, not as whether it can be seen on the screen.
  const Place places[] = {
      {form->Panel1, form, 8, 8, 353, 273, true},
      {form->Drive1, form->Panel1, 8, 8, 337, 19, true},
      {form->Directory1, form->Panel1, 8, 32, 337, 185, true},
      {form->SpeedButton1, form->Panel1, 240, 248, 105, 17, true},
      {form->Panel2, form->Panel1, 16, 88, 321, 97, false},
      {form->ProgressBar1, form->Panel2, 16, 64, 289, 16, true},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.control->Name());
    EXPECT_EQ(p.control->Parent(), p.parent);
    EXPECT_EQ(p.control->Left(), p.left);
    EXPECT_EQ(p.control->Top(), p.top);
    EXPECT_EQ(p.control->Width(), p.width);
    EXPECT_EQ(p.control->Height(), p.height);
    EXPECT_EQ(p.control->Visible(), p.visible);
  }
  EXPECT_EQ(form->Label1->Left(), 11);
  EXPECT_EQ(form->Label1->Top(), 224);
  EXPECT_EQ(form->Label2->Left(), 16);
  EXPECT_EQ(form->Label2->Top(), 24);
  EXPECT_EQ(form->Label2->Caption(), "Checking components ...");
  EXPECT_EQ(form->SpeedButton1->Caption(), "INSTALL");
  // The caption is read a second time from the Qt button that draws it, so a property that never
  // reached the widget fails here. The cast is not checked at run time; if the control gets
  // another kind of widget, this line must change with it.
  EXPECT_EQ(static_cast<QToolButton*>(form->SpeedButton1->Widget())->text().toStdString(), "INSTALL");
  EXPECT_EQ(form->SpeedButton1->Font().Name, "Small Fonts");
  EXPECT_EQ(form->SpeedButton1->Font().Height, 9);
  EXPECT_EQ(form->SpeedButton1->Font().Style, vcl::fsBold);
  EXPECT_EQ(form->ProgressBar1->Min(), 0);
  EXPECT_EQ(form->ProgressBar1->Max(), 100);
  EXPECT_EQ(form->Directory1->ItemHeight(), 16);
  EXPECT_EQ(form->Directory1->PopupMenu(), form->pmCDir);
  ASSERT_EQ(form->pmCDir->Items().Count(), 1);
  EXPECT_EQ(form->pmCDir->Items().Items(0), form->CreateDirectory1);
  // The ampersand makes C the access key; the process tests press c to choose this item from the
  // open menu.
  EXPECT_EQ(form->CreateDirectory1->Caption(), "&Create Directory");
  EXPECT_FALSE(form->Timer1->Enabled());
  // Other tests in this file build on this interval: they run the message loop for 1300 ms when
  // they want a 1000 ms tick to have had its chance. A longer interval would let those tests pass
  // without a tick ever coming due.
  EXPECT_EQ(form->Timer1->Interval(), 1000);
  EXPECT_TRUE(form->RAR1->ArchiveName().empty());
  EXPECT_TRUE(form->RAR1->TargetDir().empty());
  EXPECT_EQ(form->RAR1->FilesToExtract().Count(), 0);
  EXPECT_TRUE(form->ProgMan->CreateIn()->CreatePath());
  EXPECT_EQ(form->ProgMan->CreateIn()->ShellFolder(), installer::sfProgramsMenu);
  EXPECT_EQ(form->ProgMan->CreateIn()->Subfolder(), "/D Networks/Kelvoran/");
  EXPECT_EQ(form->ProgMan->LinkName(), "My New ShellLink");
  EXPECT_EQ(form->ProgMan->RunAs(), installer::raNormal);
  EXPECT_TRUE(form->ProgMan->LinkTarget().empty() && form->ProgMan->ParamString().empty() &&
              form->ProgMan->WorkingDirectory().empty());
  EXPECT_FALSE(form->Installing());
  EXPECT_TRUE(form->InstallDir().empty());
}

TEST_F(InstallerTest, TheStartQuestionEndsTheProgramOnNo) {
  struct Case {
    const char* answer;
    bool stays;
    std::string label;
  };
  // On No the form must not be showing after Show() returns, and its label stays empty. On Yes the
  // label holds the folder the process stands in, which SetUp made root/start.
  for (const Case& c : {Case{"&No", false, ""}, Case{"&Yes", true, Destination().string()}}) {
    SCOPED_TRACE(c.answer);
    dialogs.Clear();
    delete form;
    // Cleared at once, because TearDown deletes form as well and would meet a freed object if
    // Open() stopped before it assigned the new one. The other loops over cases do the same.
    form = nullptr;
    Open(c.answer);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Confirm");
    EXPECT_EQ(dialogs.Shown()[0].Text, kStart);
    EXPECT_EQ(dialogs.Shown()[0].Buttons, (std::vector<std::string>{"&Yes", "&No"}));
    EXPECT_EQ(form->Showing(), c.stays);
    EXPECT_EQ(form->Label1->Caption(), c.label);
    // It is asked once, at the first showing only.
    form->Hide();
    form->Show();
    EXPECT_EQ(dialogs.Shown().size(), 1u);
  }
}

TEST_F(InstallerTest, TheLabelFollowsTheFolderListAndNotTheDriveBox) {
  fs::create_directories(root / "start" / "sub");
  Open();
  // One call has to move three things together: the list, the label and the current folder of the
  // process. The last one matters because relative names typed later are resolved against it.
  form->Directory1->SetDirectory((root / "start" / "sub").string());
  EXPECT_EQ(form->Label1->Caption(), (root / "start" / "sub").string());
  EXPECT_EQ(fs::current_path(), root / "start" / "sub");

  // Another drive moves nothing: the label shows the list's folder again.
  form->Label1->SetCaption("something else");
  const auto& drives = form->Drive1->Drives();
  // Looks for any drive but the current one. What is found depends on the machine, so the test has
  // to hold for both ways of reaching the handler.
  auto other = std::find_if(drives.begin(), drives.end(), [&](auto& d) { return d != form->Drive1->Drive(); });
  if (other != drives.end())
    form->Drive1->SetDrive(*other);
  else
    form->Drive1Change(form->Drive1);  // a machine with one volume: the handler as the box would run it
  // The caption was overwritten above, so this passes only if the drive handler really ran and
  // wrote the list's folder back. The two checks after it show that neither the list nor the
  // current folder moved.
  EXPECT_EQ(form->Label1->Caption(), (root / "start" / "sub").string());
  EXPECT_EQ(form->Directory1->Directory(), (root / "start" / "sub").string());
  EXPECT_EQ(fs::current_path(), root / "start" / "sub");
}

TEST_F(InstallerTest, CreateDirectoryMakesOneFolderAndOpensIt) {
  fs::path start = Destination();
  struct Case {
    std::string name;
    bool ok;                   // OK pressed
    std::string text;          // what the user leaves in the box
    bool created;              // the folder exists afterwards and the list shows it
    std::string expectedPath;  // the list's folder afterwards
  };
  // Only one level is ever made: start/no/child fails because start/no is missing, and start/no
  // must not be left behind. Naming a folder that already exists counts as an error too, so
  // pressing OK on the proposed text shows the error box.
  const Case cases[] = {
      {"cancel", false, (start / "never").string(), false, start.string()},
      {"unchanged text names an existing folder", true, start.string(), false, start.string()},
      {"missing parent", true, (start / "no" / "child").string(), false, start.string()},
      {"empty", true, "", false, start.string()},
      {"relative to the current folder", true, "relative", true, (start / "relative").string()},
      {"absolute", true, (root / "elsewhere").string(), true, (root / "elsewhere").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    // A successful case leaves the process in the folder it created. Without this step the case
    // "absolute" would open in start/relative, and the proposed folder would no longer be start.
    fs::current_path(start);
    dialogs.Clear();
    Open();
    // Drops the start question that Open() answered, so that Shown() holds nothing but the boxes
    // this command brings up.
    dialogs.Clear();
    dialogs.AnswerInput(c.ok, c.text);
    // The count is taken here and compared with itself plus one, so the check holds whether or not
    // Clear() also empties the list of prompts.
    std::size_t asked = dialogs.Prompts().size();
    vcl::Dispatch([&] { form->CreateDirectory1->Click(); });
    ASSERT_EQ(dialogs.Prompts().size(), asked + 1);
    EXPECT_EQ(dialogs.Prompts().back(), "Create Directory|Directory :");
    EXPECT_EQ(dialogs.Proposed().back(), start.string());
    bool errorShown = !dialogs.Shown().empty();
    // The error box belongs to a failed attempt alone: cancelling is silent, and so is success.
    // For "cancel" ok is false, which gives no box although no folder was created.
    EXPECT_EQ(errorShown, c.ok && !c.created);
    if (errorShown) {
      EXPECT_EQ(Captions(), std::vector<std::string>{"Error"});
      EXPECT_EQ(Texts(), std::vector<std::string>{"Error creating directory!"});
    }
    EXPECT_EQ(form->Directory1->Directory(), c.expectedPath);
    EXPECT_EQ(form->Label1->Caption(), c.expectedPath);
    EXPECT_EQ(fs::current_path(), fs::path(c.expectedPath));
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(c.expectedPath));
    }
  }
  EXPECT_FALSE(fs::exists(start / "never"));
  EXPECT_FALSE(fs::exists(start / "no"));
}

// The label and the bar as they stand each time the window lets itself be drawn.
struct Progress {
  std::string label;
  int min, max, position;
};

// Wraps the form's two extraction handlers so that each call adds one snapshot to seen. Call it
// after Open(), which creates the form, and before INSTALL is pressed. The wrappers stay on the
// form and hold a reference to seen, so seen must live as long as an extraction can still run.
void WatchProgress(installer::TForm1* form, std::vector<Progress>& seen) {
  // The form's own handlers are copied out first, since the assignments below replace them. Each
  // wrapper calls the copy before it takes the snapshot, so the snapshot shows the label and bar
  // as that call left them.
  auto extracting = form->RAR1->OnExtracting;
  auto data = form->RAR1->OnProcessData;
  auto note = [form, &seen] {
    seen.push_back({form->Label2->Caption(), form->ProgressBar1->Min(), form->ProgressBar1->Max(),
                    form->ProgressBar1->Position()});
  };
  form->RAR1->OnExtracting = [extracting, note](vcl::TObject* s, RARHeaderData h) {
    extracting(s, h);
    note();
  };
  form->RAR1->OnProcessData = [data, note](vcl::TObject* s, unsigned char* a, int size, std::int64_t pos) {
    // The form's answer is handed back unchanged, so that watching the progress does not alter how
    // the extraction goes on.
    int result = data(s, a, size, pos);
    note();
    return result;
  };
}

TEST_F(InstallerTest, AnInstallWithTheProgramGroup) {
  PackArchive();
  Open();
  std::vector<Progress> seen;
  WatchProgress(form, seen);
  std::set<fs::path> unpackedIn;
  form->RAR1->OnExtracting = [extracting = form->RAR1->OnExtracting, &unpackedIn](vcl::TObject* s, RARHeaderData h) {
    unpackedIn.insert(fs::current_path());
    extracting(s, h);
  };
  dialogs.Answer("&Yes");
  dialogs.Answer("OK");
  const fs::path workedIn = fs::current_path();
  PressInstall();
  // The extraction has returned; the window waits for its next tick.
  EXPECT_TRUE(form->Installing());
  EXPECT_TRUE(form->Panel2->Visible());
  EXPECT_FALSE(form->Directory1->Visible() || form->Drive1->Visible() || form->SpeedButton1->Visible());
  EXPECT_TRUE(form->Label1->Visible());
  EXPECT_EQ(form->Label1->Caption(), Destination().string());
  EXPECT_EQ(form->InstallDir(), Destination().string());
  EXPECT_EQ(form->RAR1->ArchiveName(), (root / "program" / "kvsetup.dat").string());
  // Unpacked into a private folder in the destination, with the names relative to it, and
  // moved into place from there; the working folder is the one before again.
  EXPECT_EQ(form->RAR1->TargetDir(), ".");
  ASSERT_EQ(unpackedIn.size(), 1u);
  EXPECT_EQ(unpackedIn.begin()->parent_path(), Destination());
  EXPECT_EQ(fs::current_path(), workedIn);
  EXPECT_TRUE(form->Timer1->Enabled());
  EXPECT_EQ(dialogs.Shown().size(), 1u);

  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess, kGroupDone}));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm", "Confirm", "Information"}));
  EXPECT_FALSE(form->Installing());
  EXPECT_FALSE(form->Timer1->Enabled());
  EXPECT_EQ(rartest::Snapshot(Destination().string()), InstalledTree());
  for (const char* link : {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help"})
    EXPECT_TRUE(fs::is_regular_file(GroupFolder() / (std::string(link) + ".lnk"))) << link;

  // Each file: its name, then the bar from empty to full over the file's bytes.
  std::map<std::string, std::vector<Progress>> byFile;
  for (const Progress& p : seen) byFile[p.label].push_back(p);
  for (const auto& [name, bytes] : ProductFiles()) {
    SCOPED_TRACE(name);
    const auto& steps = byFile["Extracting file : " + name];
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().min, 0);
    EXPECT_EQ(steps.front().position, 0);
    EXPECT_EQ(steps.front().max, static_cast<int>(bytes.size()));
    EXPECT_EQ(steps.back().position, static_cast<int>(bytes.size()));
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].position, steps[i - 1].position);
  }
}

// What a command prints, its errors too, and its exit status; the arguments quoted for the shell.
struct TRun {
  // It is -1 when the pipe could not be opened or the shell was ended by a signal. A program the
  // shell cannot find gives 127, with the shell's message in Output.
  int ExitCode;
  std::string Output;
};
TRun RunProgram(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& a : argv) {
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself. That one
    // is written as: close the quotes, an escaped quote, open them again. The argument it's
    // therefore becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += quoted + "' ";
  }
  TRun r{-1, {}};
  FILE* pipe = ::popen((command + "2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  // Reads until the program closes its end. This has to come before pclose(), because a program
  // with more to say than the pipe holds would otherwise not be able to finish its output.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.Output.append(buf, n);
  const int status = ::pclose(pipe);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened gives an empty string and no error, so a missing launcher shows up
// as empty keys in the checks that follow.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The launchers beside the shortcuts tell the menu what each entry is, and a menu built from
// the XDG menu files, as a desktop builds it, shows all four where their categories put them.
TEST_F(InstallerTest, TheProgramGroupsLaunchersAppearInTheMenuWithTheirIcons) {
  for (const char* program : {"Kelvoran", "sigupdate", "webguide"})
    fs::permissions(root / "product" / program, fs::perms::owner_exec, fs::perm_options::add);
  // The installer this window stands for, as the uninstall launcher starts it.
  const std::string installer = (root / "program" / "install").string();
  std::ofstream(installer) << "#!/bin/sh\n";
  fs::permissions(installer, fs::perms::owner_all);
  PackArchive();
  Open();
  dialogs.Answer("&Yes");
  dialogs.Answer("OK");
  PressInstall();
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  ASSERT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess, kGroupDone}));

  const std::string dest = Destination().string() + "/";
  // Its command names the installer, the folder, and that it asks first.
  EXPECT_NE(ReadFile((GroupFolder() / "Uninstall Kelvoran.desktop").string())
                .find("\nExec=" + installer + " --uninstall " + Destination().string() + " --ask\n"),
            std::string::npos);
  const struct {
    const char* Name;
    std::string TryExec, Icon, Categories, WMClass, Menu;
  } launchers[] = {
      {"Kelvoran 2.0", dest + "Kelvoran", dest + "Kelvoran.png", "System;Security;", "", "System"},
      {"LiveUpdater", dest + "sigupdate", dest + "sigupdate.png", "System;Security;", "sigupdate", "System"},
      // An HTML page opens in the browser; the product has no picture for it.
      {"Kelvoran Help", "xdg-open", "", "Utility;Documentation;", "", "Utility"},
      {"Online Help", dest + "webguide", dest + "webguide.png", "Utility;Documentation;", "webguide", "Utility"},
      // The installer itself, which asks before it takes the install away.
      {"Uninstall Kelvoran", installer, "", "System;Security;", "", "System"},
  };
  std::string expectedMenu;
  for (const auto& l : launchers) {
    SCOPED_TRACE(l.Name);
    const std::string file = (GroupFolder() / (std::string(l.Name) + ".desktop")).string();
    const auto valid = RunProgram({"desktop-file-validate", file});
    EXPECT_EQ(valid.ExitCode, 0) << valid.Output;
    EXPECT_EQ(valid.Output, "");
    const std::string text = ReadFile(file);
    auto key = [&](const std::string& name) {
      const std::size_t at = text.find("\n" + name + "=");
      return at == std::string::npos
                 ? std::string()
                 : text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2);
    };
    EXPECT_EQ(key("TryExec"), l.TryExec);
    EXPECT_EQ(key("Icon"), l.Icon);
    EXPECT_EQ(key("Categories"), l.Categories);
    EXPECT_EQ(key("StartupWMClass"), l.WMClass);
    EXPECT_FALSE(key("Comment").empty());
    expectedMenu += l.Menu + "\tD Networks-Kelvoran-" + l.Name + ".desktop\t" + l.Name + "\t" + l.Icon + "\t" +
                    key("Comment") + "\n";
  }

  // A menu of the usual kind: the applications folders, a submenu per main category.
  fs::create_directories(root / "menus");
  std::ofstream(root / "menus" / "applications.menu")
      << "<Menu><Name>Applications</Name><DefaultAppDirs/>\n"
         "<Menu><Name>System</Name><Include><Category>System</Category></Include></Menu>\n"
         "<Menu><Name>Utility</Name><Include><Category>Utility</Category></Include></Menu>\n"
         "</Menu>\n";
  // The desktop's opener, which the help page's entry needs to be shown.
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\n";
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  const auto menu = RunProgram({"env", "XDG_DATA_DIRS=" + (root / "no-system-applications").string(),
                                "PATH=" + (root / "bin").string() + ":/usr/bin:/bin", "/usr/bin/python3",
                                KV_XDGMENU_SCRIPT, (root / "menus" / "applications.menu").string()});
  ASSERT_EQ(menu.ExitCode, 0) << menu.Output;
  std::vector<std::string> lines, expected;
  for (auto* list : {&lines, &expected}) {
    std::istringstream in(list == &lines ? menu.Output : expectedMenu);
    for (std::string line; std::getline(in, line);) list->push_back(line);
    std::sort(list->begin(), list->end());
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(InstallerTest, NoToTheProgramGroupWritesNoShortcut) {
  PackArchive();
  Open();
  dialogs.Answer("&No");
  PressInstall();
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess}));
  // No declines the shortcuts only; the installed files and the marker stay exactly as after a
  // Yes.
  EXPECT_EQ(rartest::Snapshot(Destination().string()), InstalledTree());
  EXPECT_FALSE(fs::exists(root / "data" / "applications" / "D Networks"));
}

TEST_F(InstallerTest, NoArchiveOrNoFolderEndsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool archive;
    const char* text;
  };
  for (const Case& c :
       {Case{"no archive", false, "Error!  The setup data files were not found!  Aborting.."},
        Case{"the chosen folder is gone", true, "Error!  The file-system returned errors!  Aborting.."}}) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    dialogs.Clear();
    // Removed in each round, so that the archive is there only when the case packs it.
    fs::remove(root / "program" / "kvsetup.dat");
    if (c.archive) PackArchive();
    fs::create_directories(root / "chosen");
    fs::current_path(root / "chosen");
    Open();
    if (c.archive) {
      // The folder goes away after Open(), when the form has already taken it as the destination.
      // The process steps out first, since asking for the current folder fails once that folder
      // has been deleted.
      fs::current_path(root);
      fs::remove(root / "chosen");
    }
    PressInstall();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, c.text}));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm", "Error"}));
    EXPECT_FALSE(form->Showing());
    EXPECT_FALSE(form->Installing());
    EXPECT_FALSE(form->Timer1->Enabled());
    // In the other case the folder no longer exists, and is_empty() would throw on it.
    if (!c.archive) {
      EXPECT_TRUE(fs::is_empty(root / "chosen"));
    }
    EXPECT_FALSE(fs::exists(root / "data" / "applications"));
  }
}

// A folder another installer holds, and one whose path leaves the archive's names no room,
// are refused with their own boxes before anything is written.
TEST_F(InstallerTest, ABusyOrTooLongFolderIsRefusedWithItsBox) {
  PackArchive();
  fs::path deep = root / "deep";
  while (deep.string().size() < 2000) deep /= std::string(100, 'd');
  fs::create_directories(deep);
  const std::size_t allowed = 2047 - 1 - 17 - 1 - std::string("signatures/kvsig.dat").size();
  struct Case {
    std::string name;
    fs::path folder;
    const char* holder;  // what the lock file's holder wrote into it; none: not held
    std::string text;
  };
  const Case cases[] = {
      {"another installer", Destination(), "kvsetup installer 1\n",
       "Error!  Another installer is installing into this folder!  Aborting.."},
      {"another program", Destination(), "", "Error!  The folder is locked by another program!  Aborting.."},
      {"too long", deep, nullptr,
       "Error!  The path of the chosen folder is too long!  It has " + std::to_string(deep.string().size()) +
           " bytes; this archive allows at most " + std::to_string(allowed) + ".  Aborting.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    dialogs.Clear();
    fs::current_path(c.folder);
    const fs::path lockFile = c.folder / ".kvsetup.lock";
    int lock = -1;
    if (c.holder) {
      rartest::WriteFile(lockFile.string(), c.holder);
      lock = ::open(lockFile.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    auto before = rartest::Snapshot(c.folder.string());
    Open();
    PressInstall();
    if (lock >= 0) ::close(lock);
    EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, c.text}));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm", "Error"}));
    EXPECT_FALSE(form->Showing());
    EXPECT_EQ(rartest::Snapshot(c.folder.string()), before) << "nothing written, the holder's lock file untouched";
    fs::remove(lockFile);
  }
}

// A stored name as long as a header record carries (259 bytes) leaves a folder of a length
// that any shorter name would still take no room: the archive's names are measured first.
TEST_F(InstallerTest, AFolderTooLongForTheLongestNameAHeaderHoldsIsRefused) {
  const std::string longName = std::string(200, 'n') + "/" + std::string(58, 'f');
  ASSERT_EQ(longName.size(), 259u);
  rartest::WriteFile((root / "product" / longName).string(), "long\n");
  PackArchive();
  const std::size_t allowed = 2047 - 1 - 17 - 1 - longName.size();
  fs::path folder = root / "deep";
  while (folder.string().size() + 1 + 100 < allowed + 1) folder /= std::string(100, 'd');
  folder /= std::string(allowed + 1 - folder.string().size() - 1, 'e');
  ASSERT_EQ(folder.string().size(), allowed + 1);
  fs::create_directories(folder);
  fs::current_path(folder);
  Open();
  PressInstall();
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{kStart, "Error!  The path of the chosen folder is too long!  It has " +
                                                  std::to_string(allowed + 1) + " bytes; this archive allows at most " +
                                                  std::to_string(allowed) + ".  Aborting.."}));
  EXPECT_FALSE(form->Showing());
  EXPECT_TRUE(fs::is_empty(folder));
}

// The stand-in library, loaded from its folder; its script plays the archive.
class FakeLibrary {
public:
  // Directs the installer to this folder alone, with the system search off. The same file is
  // opened here as well: the loader keeps one copy per file, so a script set through this handle
  // reaches the library the installer uses. The object must therefore stay alive through the
  // install. TearDown, not the destructor, puts the search settings back.
  explicit FakeLibrary(const char* folder) {
    installer::TRAR::SetLibraryFolder(folder);
    installer::TRAR::SetLibrarySystemSearch(false);
    FHandle = dlopen((std::string(folder) + "/libunrar.so").c_str(), RTLD_NOW);
    FScript = reinterpret_cast<void (*)(const char*)>(dlsym(FHandle, "FakeUnrarScript"));
  }
  ~FakeLibrary() {
    if (FHandle) dlclose(FHandle);
  }
  // Needs a library that was really loaded. With an empty folder there is no script function to
  // call, which is why the "no library" case skips this.
  void Script(const std::string& text) { FScript(text.c_str()); }

private:
  void* FHandle = nullptr;
  void (*FScript)(const char*) = nullptr;
};

TEST_F(InstallerTest, TheLibrarysOwnFailuresShowTheirBoxThenTheFailure) {
  kvtest::TempFolder empty;
  struct Case {
    const char* name;
    const char* library;
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"out of memory", KV_FAKE_UNRAR_DIR, "file Kelvoran size=10 blocks=10 result=11\nfile kvsetup.end",
       "No memory to initialize data structures!"},
      {"no library", nullptr, "",
       "The file UNRAR.DLL was not found!  Assure that all files in the distribution archive are decompressed to "
       "the same directory!"},
  };
  PackArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    dialogs.Clear();
    FakeLibrary fake(c.library ? c.library : empty.Path().c_str());
    if (c.library) fake.Script(c.script);
    Open();
    PressInstall();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, c.text, kFailure}));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm", "Error", "Error"}));
    EXPECT_FALSE(form->Showing());
    EXPECT_FALSE(form->Installing());
    // No late tick may announce anything more.
    RunUntil([] { return false; }, 1300);
    EXPECT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_TRUE(fs::is_empty(Destination()));
  }
}

// An extraction that reported a failure, or that ended without the marker, ends on the
// failure path even when a marker turns up, and the window can be closed afterwards.
TEST_F(InstallerTest, AnExtractionThatFailedNeverEndsAsASuccess) {
  struct Case {
    const char* name;
    const char* script;
    // False only for the broken header, which comes after the marker: at that moment nothing has
    // failed yet. The last case has no marker entry in its script, so the flag has no effect
    // there.
    bool tickWhileMarkerIsThere;
  };
  const Case cases[] = {
      {"a file that cannot be created", "file Kelvoran size=4 blocks=4 result=16\nfile kvsetup.end", true},
      {"a file whose data is broken", "file Kelvoran size=4 blocks=4 result=12\nfile kvsetup.end", true},
      {"a broken header after the marker", "file Kelvoran size=4 blocks=4\nfile kvsetup.end\nheader 12", false},
      {"a write error stops it before the marker", "file Kelvoran size=4 blocks=4 result=19\nfile kvsetup.end", true},
      {"an archive without the marker", "file Kelvoran size=4 blocks=4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    dialogs.Clear();
    // The handler below may have left a marker in the round before. Removing a file that is not
    // there is no error.
    fs::remove(Destination() / "kvsetup.end");
    PackArchive();
    FakeLibrary fake(KV_FAKE_UNRAR_DIR);
    fake.Script(c.script);
    Open();
    // The stand-in writes nothing: the marker appears as the library would write it, and
    // after an earlier failure the window gets the time for a tick while it is there. (The
    // real library writes the empty marker without letting the window run.)
    auto extracting = form->RAR1->OnExtracting;
    form->RAR1->OnExtracting = [&, extracting](vcl::TObject* s, RARHeaderData h) {
      extracting(s, h);
      if (std::string(h.FileName) == "kvsetup.end") {
        std::ofstream(Destination() / "kvsetup.end");
        if (c.tickWhileMarkerIsThere) RunUntil([] { return false; }, 1300);
      }
    };
    PressInstall();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kFailure}));
    EXPECT_FALSE(form->Showing());
    EXPECT_FALSE(form->Installing());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(fs::exists(root / "data" / "applications"));
  }
}

// The close box during the extraction cancels the install: what it wrote goes, no box follows,
// and the window closes once the run has undone it. Between the placing and the outcome's box the
// install is complete, and closing is refused until the box.
TEST_F(InstallerTest, TheCloseBoxDuringTheExtractionCancelsItWithTheUndo) {
  PackArchive();
  std::ofstream(Destination() / "Kelvoran") << "an earlier Kelvoran";
  Open();
  int blocks = 0;
  auto data = form->RAR1->OnProcessData;
  form->RAR1->OnProcessData = [&, data](vcl::TObject* s, unsigned char* a, int size, std::int64_t pos) {
    if (++blocks == 2) form->Widget()->close();  // the close box
    return data(s, a, size, pos);
  };
  PressInstall();
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart}));
  EXPECT_EQ(rartest::Snapshot(Destination().string()),
            (std::map<std::string, std::string>{{"Kelvoran", "f:an earlier Kelvoran"}}));
}

TEST_F(InstallerTest, TheCloseBoxDoesNothingOnceTheFilesAreInPlaceUntilTheOutcome) {
  PackArchive();
  Open();
  bool openAtOutcome = false;
  dialogs.OnShow = [&] {
    if (dialogs.Shown().size() == 2) openAtOutcome = form->Showing();
  };
  dialogs.Answer("&No");
  PressInstall();
  // Waiting for the tick: refused.
  form->Close();
  EXPECT_TRUE(form->Showing());
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_TRUE(openAtOutcome);
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess}));
}

TEST_F(InstallerTest, AMarkerOfAnEarlierInstallDoesNotEndTheNewOne) {
  PackArchive();
  std::ofstream(Destination() / "kvsetup.end") << "left by an earlier install";
  Open();
  // The first file takes longer than a tick.
  bool slowed = false;
  std::size_t boxesWhileExtracting = 0;
  auto data = form->RAR1->OnProcessData;
  form->RAR1->OnProcessData = [&, data](vcl::TObject* s, unsigned char* a, int size, std::int64_t pos) {
    // Waits at the first block only. Those 1300 ms are longer than the 1000 ms interval, so a
    // timer already running would tick here with the old marker in the folder.
    if (!slowed) {
      slowed = true;
      RunUntil([] { return false; }, 1300);
    }
    // Overwritten at each block, so the value checked later is the count at the last one: the
    // start question and nothing else.
    boxesWhileExtracting = dialogs.Shown().size();
    return data(s, a, size, pos);
  };
  dialogs.Answer("&No");
  PressInstall();
  EXPECT_EQ(boxesWhileExtracting, 1u) << "no success question while files are still coming";
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess}));
  EXPECT_EQ(rartest::Snapshot(Destination().string()), InstalledTree());
}

// The run knows when its marker is in place: nothing after that waits on the file.
TEST_F(InstallerTest, AMarkerRemovedAfterItWasPlacedStillEndsTheInstall) {
  PackArchive();
  Open();
  dialogs.Answer("&No");
  PressInstall();
  ASSERT_TRUE(form->Installing());
  ASSERT_TRUE(fs::remove(Destination() / "kvsetup.end"));
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  EXPECT_EQ(Texts(), (std::vector<std::string>{kStart, kSuccess}));
  EXPECT_FALSE(form->Installing());
}

TEST_F(InstallerTest, TheBarRunsEmptyToFullForFilesOf2GiBAndMore) {
  struct Case {
    const char* name;
    std::string script;
    std::uint64_t size;
  };
  // The second case gives its size in two 32-bit halves: 1 * 4294967296 + 1 = 4294967297, which is
  // also the sum of its blocks. Both large sizes exceed INT_MAX, 2147483647, so the bar cannot use
  // the byte count as its maximum and has to scale it.
  const Case cases[] = {
      {"3 GiB", "file big size=3221225472 blocks=1073741824,1073741824,1073741824", 3221225472ull},
      {"4 GiB and 1 byte", "file big size=1 sizehigh=1 blocks=1073741824,1073741824,1073741824,1073741824,1",
       4294967297ull},
      {"0 bytes", "file empty size=0", 0},
  };
  PackArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete form;
    form = nullptr;
    dialogs.Clear();
    FakeLibrary fake(KV_FAKE_UNRAR_EX_DIR);
    fake.Script(c.script + "\nfile kvsetup.end");
    Open();
    std::vector<Progress> seen;
    WatchProgress(form, seen);
    dialogs.Answer("OK");
    PressInstall();
    std::vector<Progress> file;
    for (const Progress& p : seen)
      if (p.label != "Extracting file : kvsetup.end") file.push_back(p);
    ASSERT_FALSE(file.empty());
    const int max = file.front().max;
    EXPECT_EQ(file.front().position, 0);
    EXPECT_EQ(file.front().min, 0);
    if (c.size == 0) {
      EXPECT_EQ(max, 0);
      continue;
    }
    // Scaling must not throw away more than needed. Halving 3 GiB gives 1610612736, which fits an
    // int and passes; dividing it by four would give 805306368 and fail.
    EXPECT_GT(max, INT_MAX / 2) << "the bar keeps its resolution";
    EXPECT_EQ(file.back().position, max) << "full at the end";
    // Entry 0 is taken when the file is announced and entry i after block i. So file[2] below
    // stands at 2 GiB, which is about 0.667 of 3 GiB and 0.5 of 4 GiB and 1 byte.
    for (std::size_t i = 1; i < file.size(); ++i) {
      EXPECT_EQ(file[i].max, max);
      EXPECT_GE(file[i].position, file[i - 1].position);
    }
    // Halfway through the bytes is halfway along the bar.
    EXPECT_NEAR(static_cast<double>(file[2].position) / max, 2.0 * 1073741824 / c.size, 0.001);
  }
}

// The failing file and the reason stand in the progress panel while the failure box is open;
// the box keeps its text and says below it that the folder is as it was.
TEST_F(InstallerTest, AFailureNamesTheFileAndTheReasonBeforeTheFailureBox) {
  PackArchive();
  // A folder takes the name of a file in the archive, and it has content of its own, which must
  // survive the failed install.
  fs::create_directories(Destination() / "webguide" / "mine");
  Open();
  std::string labelAtFailure;
  dialogs.OnShow = [&] {
    // Read while the failure box is open, which is when the user sees the label.
    if (dialogs.Shown().size() == 2) labelAtFailure = form->Label2->Caption();
  };
  dialogs.Answer("OK");
  PressInstall();
  ASSERT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_EQ(labelAtFailure, (Destination() / "webguide").string() + ": a folder stands where the archive has a file");
  EXPECT_EQ(Texts()[1], std::string(kFailure) + "\n\nWhat this install had written into " + Destination().string() +
                            " has been removed; the folder is as it was.");
  EXPECT_EQ(Captions()[1], "Error");
  // Exactly the two folders made above remain. A file unpacked before the clash, or the private
  // folder, would be an extra entry.
  EXPECT_EQ(rartest::Snapshot(Destination().string()),
            (std::map<std::string, std::string>{{"webguide", "d"}, {"webguide/mine", "d"}}));
}

TEST_F(InstallerTest, AProgramGroupThatCouldNotBeWrittenIsNotReportedAsCreated) {
  PackArchive();
  // Where the Programs folder should be, a file: no folder and no link can go below it.
  fs::create_directories(root / "data");
  std::ofstream(root / "data" / "applications") << "in the way";
  Open();
  dialogs.Answer("&Yes");
  PressInstall();
  ASSERT_TRUE(RunUntil([&] { return !form->Showing(); }));
  ASSERT_EQ(dialogs.Shown().size(), 3u);
  EXPECT_EQ(Texts()[1], kSuccess);
  EXPECT_EQ(dialogs.Shown()[2].Caption, "Error");
  std::string expected = "Error!  The program group could not be created!  These shortcuts were not written:";
  // Each file of the group, the link and the launcher, with the reason.
  for (const char* link : {"Kelvoran 2.0", "LiveUpdater", "Kelvoran Help", "Online Help", "Uninstall Kelvoran"})
    for (const char* kind : {".lnk", ".desktop"})
      expected += "\n" + (GroupFolder() / (std::string(link) + kind)).string() + ": Not a directory";
  EXPECT_EQ(Texts()[2], expected);
}

}  // namespace
}  // namespace kvtest
