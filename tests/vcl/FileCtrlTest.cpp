// The folder list, the drive box, popup menus and the input box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FileCtrl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "tests/support/SlowMount.h"
#include "tests/support/TempFolder.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// A folder tree of its own, entered for the test and left again afterwards.
class FolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    before = fs::current_path();
    for (const char* d : {"start/beta", "start/Alpha", "start/gamma/inner", "start/.hidden"})
      fs::create_directories(root / d);
    std::ofstream(root / "start" / "afile.txt") << "not a folder";
    fs::current_path(root / "start");
  }
  void TearDown() override { fs::current_path(before); }
  static std::vector<std::string> Lines(const TDirectoryListBox& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Items(i));
    return lines;
  }
  // The lines of the path from "/" down to a folder below the test's root.
  std::vector<std::string> PathLines(const fs::path& folder) const {
    std::vector<std::string> lines{"/"};
    for (const auto& part : folder.relative_path()) lines.push_back(part.string());
    return lines;
  }
  // The events a double click delivers to the list: press, release, double click, release.
  static void DoubleClick(TDirectoryListBox& list, int row) {
    auto* w = static_cast<QListWidget*>(list.Widget());
    QPoint at = w->visualItemRect(w->item(row)).center();
    QPointF global = w->viewport()->mapToGlobal(QPointF(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
      bool down = type != QEvent::MouseButtonRelease;
      QMouseEvent e(type, QPointF(at), global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, {});
      QApplication::sendEvent(w->viewport(), &e);
    }
  }

  fs::path before;
  kvtest::TempFolder temp{"kv-filectrl"};
  const fs::path root{temp.Path()};
};

TEST_F(FolderTest, OpensAtTheCurrentFolderWithItsPathThenItsSubfolders) {
  TDirectoryListBox list(nullptr);
  EXPECT_EQ(list.Directory(), (root / "start").string());
  std::vector<std::string> expected = PathLines(root / "start");
  int shown = static_cast<int>(expected.size()) - 1;
  // Folders only, dot folders left out, in the order of the user's locale regardless of case.
  for (const char* s : {"Alpha", "beta", "gamma"}) expected.push_back(s);
  EXPECT_EQ(Lines(list), expected);
  EXPECT_EQ(list.ItemIndex(), shown);
  EXPECT_EQ(list.GetItemPath(shown + 1), (root / "start" / "Alpha").string());
  EXPECT_EQ(list.GetItemPath(0), "/");
  auto* w = static_cast<QListWidget*>(list.Widget());
  EXPECT_EQ(w->currentRow(), shown);
  for (int i = 0; i < w->count(); ++i) EXPECT_EQ(w->item(i)->text().toStdString(), expected[i]);
}

TEST_F(FolderTest, TheItemHeightReachesTheLines) {
  TForm form(nullptr);
  TDirectoryListBox list(nullptr);
  list.SetParent(&form);
  list.SetBounds(8, 32, 337, 185);
  form.Show();
  auto* w = static_cast<QListWidget*>(list.Widget());
  for (int height : {16, 20}) {
    list.SetItemHeight(height);
    QApplication::processEvents();
    EXPECT_EQ(w->visualItemRect(w->item(1)).height(), height);
  }
}

// The pictures are looked up when the list is first painted, not when it is made; the lines
// made after that (another folder) have theirs at once.
TEST_F(FolderTest, TheLinesHaveTheirFolderPicturesOnceTheListIsPainted) {
  TForm form(nullptr);
  TDirectoryListBox list(nullptr);
  list.SetParent(&form);
  list.SetBounds(8, 32, 337, 185);
  auto* w = static_cast<QListWidget*>(list.Widget());
  auto pictures = [&] {
    std::vector<qint64> keys;
    for (int i = 0; i < w->count(); ++i)
      keys.push_back(w->item(i)->icon().isNull() ? 0 : w->item(i)->icon().cacheKey());
    return keys;
  };
  form.Show();
  w->grab();  // a paint
  std::vector<qint64> keys = pictures();
  const int current = list.ItemIndex();
  ASSERT_GT(w->count(), current + 1);
  for (qint64 key : keys) EXPECT_NE(key, 0);
  // The path down to the current folder shows open folders, its subfolders closed ones.
  EXPECT_EQ(keys[0], keys[current]);
  EXPECT_NE(keys[current], keys[current + 1]);
  list.SetDirectory((root / "start" / "Alpha").string());
  for (qint64 key : pictures()) EXPECT_NE(key, 0);
}

TEST_F(FolderTest, ADoubleClickOpensTheFolderAndMakesItCurrent) {
  TForm form(nullptr);
  TDirectoryListBox list(nullptr);
  list.SetParent(&form);
  list.SetBounds(8, 32, 337, 400);
  form.SetClientSize(360, 450);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
  int changes = 0;
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  struct Step {
    std::string line;  // the line double-clicked
    fs::path expected;
  };
  const Step steps[] = {{"gamma", root / "start" / "gamma"},
                        {"inner", root / "start" / "gamma" / "inner"},
                        {"start", root / "start"},  // a line of the path goes back up
                        {"/", "/"}};
  int expectedChanges = 0;
  for (const Step& step : steps) {
    std::vector<std::string> lines = Lines(list);
    auto it = std::find(lines.begin(), lines.end(), step.line);
    ASSERT_NE(it, lines.end()) << step.line;
    DoubleClick(list, static_cast<int>(it - lines.begin()));
    EXPECT_EQ(list.Directory(), step.expected.string());
    EXPECT_EQ(fs::current_path(), step.expected);
    EXPECT_EQ(++expectedChanges, changes) << step.line;
    EXPECT_EQ(list.Items(list.ItemIndex()), step.line);
  }
  // The folder shown opened again changes nothing.
  DoubleClick(list, list.ItemIndex());
  EXPECT_EQ(changes, expectedChanges);
}

TEST_F(FolderTest, AFolderThatCannotBeEnteredChangesNothing) {
  TDirectoryListBox list(nullptr);
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  std::vector<std::string> lines = Lines(list);
  fs::remove(root / "start" / "beta");
  EXPECT_THROW(list.SetDirectory((root / "start" / "beta").string()), EInOutError);
  EXPECT_EQ(list.Directory(), (root / "start").string());
  EXPECT_EQ(fs::current_path(), root / "start");
  EXPECT_EQ(Lines(list), lines);
  EXPECT_EQ(changes, 0);

  // A relative name is taken from the current folder; Update rereads the disk.
  fs::create_directory(root / "start" / "delta");
  list.Update();
  EXPECT_EQ(Lines(list).back(), "gamma");
  EXPECT_NE(std::find(Lines(list).begin(), Lines(list).end(), "delta"), Lines(list).end());
  list.SetDirectory("delta");
  EXPECT_EQ(list.Directory(), (root / "start" / "delta").string());
  EXPECT_EQ(changes, 1);
}

// The mount points in the kernel's table, as they are now.
std::set<std::string> MountPoints() {
  std::set<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i < 5 && in >> field; ++i) {
    }
    std::string point;
    for (std::size_t i = 0; i < field.size(); ++i)
      if (field[i] == '\\' && i + 3 < field.size()) {
        point += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += field[i];
      }
    points.insert(point);
  }
  return points;
}

TEST_F(FolderTest, TheDriveBoxListsReadyVolumesAndSteersNothing) {
  // A volume of the test's own, where it may mount one: it must be among them.
  const fs::path own = root / "volume";
  fs::create_directories(own);
  const bool mounted = ::geteuid() == 0 &&
                       std::system(("mount -t tmpfs -o size=1m tmpfs '" + own.string() + "' 2>/dev/null").c_str()) == 0;
  struct Unmount {
    bool mounted;
    fs::path at;
    ~Unmount() {
      if (mounted && std::system(("umount -l '" + at.string() + "'").c_str()) != 0) std::perror("umount");
    }
  } unmount{mounted, own};
  const std::set<std::string> before = MountPoints();
  TDriveComboBox drives(nullptr);
  TDirectoryListBox list(nullptr);
  const std::vector<std::string> expected = drives.Drives();
  const std::set<std::string> after = MountPoints();
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  EXPECT_NE(std::find(expected.begin(), expected.end(), "/"), expected.end());
  if (mounted) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), own.string()), expected.end());
  }
  for (const std::string& point : expected) {
    EXPECT_TRUE(before.count(point) || after.count(point)) << point << " is no mount point";
    for (const char* view : {"/proc/", "/sys/", "/dev/"}) EXPECT_NE(point.rfind(view, 0), 0u) << point;
  }
  auto* box = static_cast<QComboBox*>(drives.Widget());
  ASSERT_EQ(box->count(), static_cast<int>(expected.size()));
  // Each line begins with its mount point; the details follow once they have come.
  for (int i = 0; i < box->count(); ++i)
    EXPECT_EQ(box->itemText(i).toStdString().substr(0, expected[i].size()), expected[i]);
  int rootLine = static_cast<int>(std::find(expected.begin(), expected.end(), "/") - expected.begin());
  ASSERT_LT(rootLine, box->count());
  EXPECT_TRUE(QTest::qWaitFor([&] { return box->itemText(rootLine) != "/"; }, TDriveComboBox::kDetailsLimitMs))
      << "the root volume's size";
  EXPECT_FALSE(drives.Details(rootLine).empty());
  EXPECT_EQ(box->itemText(rootLine).toStdString(), "/  [" + drives.Details(rootLine) + "]");

  // It starts at the volume that holds the current folder.
  std::string holding = QStorageInfo(QString::fromStdString(fs::current_path().string())).rootPath().toStdString();
  EXPECT_EQ(drives.Drive(), holding);
  EXPECT_EQ(box->currentText().toStdString().substr(0, holding.size()), holding);

  std::vector<std::string> changes;
  drives.OnChange = [&](TObject*) { changes.push_back(drives.Drive()); };
  for (int i = 0; i < box->count(); ++i) {
    box->setCurrentIndex(i);
    emit box->activated(i);  // as a user's choice
  }
  int expectedChanges = static_cast<int>(expected.size()) - (expected.front() == holding ? 1 : 0);
  EXPECT_EQ(static_cast<int>(changes.size()), expectedChanges);
  EXPECT_EQ(drives.Drive(), expected.back());
  EXPECT_EQ(list.Directory(), (root / "start").string());
  EXPECT_EQ(fs::current_path(), root / "start");
}

// A mount that does not answer (its statfs waits for ten minutes) is listed at once, from the mount
// table, and stays without details; the others' details come.
TEST_F(FolderTest, AMountThatDoesNotAnswerIsListedWithoutDetailsAndHoldsNothingUp) {
  kvtest::SlowMount dead(root / "dead", 600);
  if (!dead.Ready()) GTEST_SKIP() << dead.Why();
  TDriveComboBox drives(nullptr);
  const auto& list = drives.Drives();
  auto at = std::find(list.begin(), list.end(), (root / "dead").string());
  ASSERT_NE(at, list.end()) << "the dead mount is a volume of the list";
  const int index = static_cast<int>(at - list.begin());
  const int rootIndex = static_cast<int>(std::find(list.begin(), list.end(), "/") - list.begin());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !drives.Details(rootIndex).empty(); }, TDriveComboBox::kDetailsLimitMs));
  QTest::qWait(TDriveComboBox::kDetailsLimitMs + 200);
  EXPECT_EQ(drives.Details(index), "");
  auto* box = static_cast<QComboBox*>(drives.Widget());
  EXPECT_EQ(box->itemText(index).toStdString(), (root / "dead").string());
  // Asked again, it is listed again, and nothing waits on it twice.
  drives.Refresh();
  EXPECT_NE(std::find(drives.Drives().begin(), drives.Drives().end(), (root / "dead").string()), drives.Drives().end());
}

// A list filled while hidden shows its current folder's line once it is on the screen, also
// when that line lies below the first screenful.
TEST_F(FolderTest, AListFilledHiddenShowsItsCurrentLineWhenShown) {
  fs::path deep = fs::current_path();
  for (int i = 0; i < 16; ++i) deep /= "level" + std::to_string(i);
  fs::create_directories(deep);
  fs::current_path(deep);
  TForm form(nullptr);
  TDirectoryListBox list(&form);
  list.SetParent(&form);
  list.SetBounds(8, 32, 337, 185);
  list.SetItemHeight(16);
  list.Update();
  form.Show();
  auto* w = static_cast<QListWidget*>(list.Widget());
  ASSERT_GE(list.ItemIndex(), 0);
  QListWidgetItem* current = w->item(list.ItemIndex());
  ASSERT_GT(w->count() * 16, w->viewport()->height()) << "every line fits: nothing to scroll";
  EXPECT_TRUE(w->viewport()->rect().contains(w->visualItemRect(current)))
      << "the current line at " << w->visualItemRect(current).y() << " of " << w->viewport()->height();
}

// The volumes are read when the box is first shown or asked, not when it is made; it still
// starts at the volume of the folder that was current when it was made.
TEST_F(FolderTest, TheDriveBoxShownListsTheVolumesOfItsStart) {
  const std::string start = fs::current_path().string();
  const std::string holding = QStorageInfo(QString::fromStdString(start)).rootPath().toStdString();
  TForm form(nullptr);
  TDriveComboBox drives(&form);
  drives.SetParent(&form);
  drives.SetBounds(8, 8, 337, 19);
  // Elsewhere by the time it is shown; a volume of its own where the machine has one.
  std::string elsewhere = "/";
  for (const char* other : {"/dev/shm", "/proc", "/"})
    if (fs::is_directory(other) && QStorageInfo(QString::fromLatin1(other)).rootPath().toStdString() != holding) {
      elsewhere = other;
      break;
    }
  ASSERT_EQ(::chdir(elsewhere.c_str()), 0);
  form.Show();
  auto* box = static_cast<QComboBox*>(drives.Widget());
  ASSERT_GT(box->count(), 0) << "shown without the volumes";
  EXPECT_EQ(box->currentText().toStdString().substr(0, holding.size()), holding);
  EXPECT_EQ(drives.Drive(), holding);
  ASSERT_EQ(::chdir(start.c_str()), 0);
}

TEST_F(FolderTest, TheRightButtonOpensThePopupMenuWhoseItemRunsItsHandler) {
  TForm form(nullptr);
  TDirectoryListBox list(&form);
  list.SetParent(&form);
  list.SetBounds(8, 32, 337, 185);
  TPopupMenu menu(&form);
  TMenuItem item(&form);
  item.SetCaption("&Create Directory");
  menu.Items().Add(&item);
  int clicks = 0;
  item.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &item);
    ++clicks;
  };
  list.SetPopupMenu(&menu);
  form.Show();

  auto* w = static_cast<QListWidget*>(list.Widget());
  QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(20, 30), w->viewport()->mapToGlobal(QPoint(20, 30)));
  QApplication::sendEvent(w->viewport(), &press);
  QMenu* open = menu.Menu();
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isVisible());
  ASSERT_EQ(open->actions().size(), 1);
  EXPECT_EQ(open->actions()[0]->text().toStdString(), "&Create Directory");
  EXPECT_EQ(open->pos(), w->viewport()->mapToGlobal(QPoint(20, 30)));
  open->actions()[0]->trigger();
  EXPECT_EQ(clicks, 1);

  // Without a menu the list keeps the toolkit's own behaviour; a menu that goes is forgotten.
  list.SetPopupMenu(nullptr);
  EXPECT_EQ(w->contextMenuPolicy(), Qt::DefaultContextMenu);
  auto* gone = new TPopupMenu(nullptr);
  list.SetPopupMenu(gone);
  delete gone;
  EXPECT_EQ(list.PopupMenu(), nullptr);
  QApplication::sendEvent(w->viewport(), &press);  // must not reach the menu that is gone
}

TEST(InputQueryTest, TheBoxProposesTheTextAllSelectedWithOkAndCancel) {
  struct Case {
    bool accept;
    std::string typed;
    bool result;
    std::string value;
  };
  for (const Case& c :
       {Case{true, "/tmp/new folder", true, "/tmp/new folder"}, Case{false, "/tmp/other", false, "/tmp/proposed"}}) {
    std::string seenTitle, seenLabel, seenSelected;
    std::vector<std::string> buttons;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      seenTitle = dialog->windowTitle().toStdString();
      seenLabel = dialog->findChild<QLabel*>()->text().toStdString();
      auto* edit = dialog->findChild<QLineEdit*>();
      seenSelected = edit->selectedText().toStdString();
      for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
        buttons.push_back(b->text().toStdString());
      edit->setText(QString::fromStdString(c.typed));
      c.accept ? dialog->accept() : dialog->reject();
    });
    std::string value = "/tmp/proposed";
    EXPECT_EQ(InputQuery("Create Directory", "Directory :", value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(seenTitle, "Create Directory");
    EXPECT_EQ(seenLabel, "Directory :");
    EXPECT_EQ(seenSelected, "/tmp/proposed");
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Cancel", "OK"}));
  }
}

// A refused close is refused for the session's signals too; each signal asks once.
TEST(SignalTest, SigtermAndSigintAskTheMainFormAsItsCloseBoxDoes) {
  TForm* form = nullptr;
  Application()->CreateForm(form);
  int queries = 0;
  bool allow = false;
  form->OnCloseQuery = [&](TObject*, bool& canClose) {
    ++queries;
    canClose = allow;
  };
  Application()->CloseMainFormOnSignals();
  form->Show();
  auto deliver = [](int sig) {
    ::raise(sig);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  for (int sig : {SIGTERM, SIGINT, SIGTERM}) {
    int before = queries;
    deliver(sig);
    EXPECT_EQ(queries, before + 1) << sig;
    EXPECT_TRUE(form->Showing());
    EXPECT_FALSE(Application()->Terminated());
  }
  allow = true;
  deliver(SIGTERM);
  EXPECT_FALSE(form->Showing());
  EXPECT_TRUE(Application()->Terminated());
}

}  // namespace
