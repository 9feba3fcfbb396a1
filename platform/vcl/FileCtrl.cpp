#include "platform/vcl/FileCtrl.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/rtl/Classes.h"

namespace vcl {

namespace {

constexpr int kIndent = 8;
constexpr int kLevelRole = Qt::UserRole + 1;

bool Below(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  return path == mountPoint ||
         (path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
          path[mountPoint.size()] == PathDelim);
}

// Indents each line by its depth in the tree, as the folder list of the original does.
class LevelDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  int height = 16;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    return QSize(hint.width() + index.data(kLevelRole).toInt() * kIndent, height);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    indented.rect.adjust(index.data(kLevelRole).toInt() * kIndent, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
};

constexpr int kOpenRole = Qt::UserRole + 2;

class FolderList : public QListWidget {
public:
  std::function<void(int)> onOpen;

  // The folder pictures come from the icon theme, a search through its folders that takes
  // longer than the rest of the list: they are looked up when the list is first painted (an
  // installer asks its start question before that), and put on the lines from then on.
  void ShowIcons() {
    if (!FIconsLoaded) return;
    for (int i = 0; i < count(); ++i) item(i)->setIcon(item(i)->data(kOpenRole).toBool() ? FOpen : FClosed);
  }

protected:
  void paintEvent(QPaintEvent* e) override {
    if (!FIconsLoaded) {
      FOpen = style()->standardIcon(QStyle::SP_DirOpenIcon);
      FClosed = style()->standardIcon(QStyle::SP_DirClosedIcon);
      FIconsLoaded = true;
      ShowIcons();
    }
    QListWidget::paintEvent(e);
  }

  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentRow() >= 0 && onOpen) {
      onOpen(currentRow());
      return;
    }
    QListWidget::keyPressEvent(e);
  }

private:
  QIcon FOpen, FClosed;
  bool FIconsLoaded = false;
};

std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  std::string prefix = folder == "/" ? folder : folder + PathDelim;
  while (dirent* e = ::readdir(dir)) {
    // Dot folders are the hidden ones here.
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::stat((prefix + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  return names;
}

}  // namespace

// ---- TDriveComboBox

namespace {

struct TMount {
  std::string point, type, source;
};

// The mount table escapes blanks, tabs, newlines and backslashes in names as octal.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool PseudoType(const std::string& type) {
  static const std::set<std::string> pseudo = {
      "rootfs",     "proc",        "sysfs",   "devtmpfs", "devpts",     "cgroup", "cgroup2",   "cpuset",
      "securityfs", "debugfs",     "tracefs", "pstore",   "bpf",        "mqueue", "hugetlbfs", "configfs",
      "fusectl",    "binfmt_misc", "autofs",  "efivarfs", "rpc_pipefs", "nsfs",   "selinuxfs", "ramfs"};
  return pseudo.count(type) > 0;
}

// The volumes of the mount table, as the kernel lists them: nothing here asks a file system.
// The kernel's own views (/proc, /sys, /dev and the old run folders) are not volumes a user
// installs onto.
std::vector<TMount> MountTable() {
  std::vector<TMount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
    TMount m{Unescape(fields[4]), *(dash + 1), Unescape(*(dash + 2))};
    if (PseudoType(m.type)) continue;
    bool kernelView = false;
    for (const char* view : {"/dev", "/proc", "/sys", "/var/run", "/var/lock"})
      kernelView = kernelView || Below(m.point, view);
    if (!kernelView) mounts.push_back(m);
  }
  return mounts;
}

// The label udev gives the device, without asking the mounted file system.
std::string LabelOf(const std::string& source) {
  if (source.empty() || source[0] != '/') return {};
  char device[PATH_MAX];
  if (!::realpath(source.c_str(), device)) return {};
  DIR* dir = ::opendir("/dev/disk/by-label");
  if (!dir) return {};
  std::string label;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    std::string link = std::string("/dev/disk/by-label/") + e->d_name;
    if (::realpath(link.c_str(), target) && std::strcmp(target, device) == 0) {
      // udev writes blanks and other odd bytes as \xHH.
      std::string name = e->d_name;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
          label += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          label += name[i];
        }
      }
      break;
    }
  }
  ::closedir(dir);
  return label;
}

std::string SizeText(unsigned long long bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

class DriveBox : public QComboBox {
public:
  std::function<void()> beforeShown;

protected:
  void showEvent(QShowEvent* e) override {
    if (beforeShown) beforeShown();
    QComboBox::showEvent(e);
  }
};

}  // namespace

TDriveComboBox::TDriveComboBox(TComponent* AOwner) : TWinControl(AOwner, new DriveBox) {
  auto* box = static_cast<DriveBox*>(Widget());
  box->beforeShown = [this] { Fill(); };
  FStartFolder = GetCurrentDir();
  box->setEditable(false);
  box->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(box, &QComboBox::activated, [this](int index) { Dispatch([this, index] { Choose(index); }); });
  SetColor(clWindow);
}

void TDriveComboBox::Fill() const {
  if (!FFilled) const_cast<TDriveComboBox*>(this)->Refresh();
}

TDriveComboBox::~TDriveComboBox() {
  if (QWidget* w = Widget()) QObject::disconnect(w, nullptr, nullptr, nullptr);
}

// The details of the volumes of one reading of the mount table, as they come.
struct TDriveComboBox::TInbox {
  std::vector<TMount> mounts;
  std::vector<std::string> details;  // per mount; empty: not come (yet)
  std::vector<int> pipes;            // per mount: where its answer comes, -1 once read
  std::chrono::steady_clock::time_point until;
  ~TInbox() {
    for (int fd : pipes)
      if (fd >= 0) ::close(fd);
  }
};

void TDriveComboBox::Refresh() {
  const bool first = !FFilled;
  FFilled = true;
  std::vector<TMount> mounts;
  for (const TMount& m : MountTable())
    if (std::none_of(mounts.begin(), mounts.end(), [&m](const TMount& seen) { return seen.point == m.point; }))
      mounts.push_back(m);
  std::sort(mounts.begin(), mounts.end(), [](const TMount& a, const TMount& b) { return a.point < b.point; });
  FDrives.clear();
  for (const TMount& m : mounts) FDrives.push_back(m.point);
  FInbox = std::make_shared<TInbox>();
  FInbox->mounts = mounts;
  FInbox->details.assign(mounts.size(), {});

  std::string current = FDrive;
  if (current.empty() || std::find(FDrives.begin(), FDrives.end(), current) == FDrives.end()) {
    // The volume that holds the current folder: the deepest mount point above it.
    std::string cwd = FStartFolder.empty() ? GetCurrentDir() : FStartFolder;
    current.clear();
    for (const std::string& d : FDrives)
      if (Below(cwd, d) && d.size() >= current.size()) current = d;
    if (current.empty() && !FDrives.empty()) current = FDrives.front();
  }

  FFilling = true;
  if (auto* box = static_cast<QComboBox*>(Widget())) {
    box->clear();
    for (const std::string& d : FDrives) box->addItem(ToQString(d));
    auto it = std::find(FDrives.begin(), FDrives.end(), current);
    box->setCurrentIndex(it == FDrives.end() ? -1 : static_cast<int>(it - FDrives.begin()));
  }
  FFilling = false;
  FDrive = current;
  if (first) FStartFolder.clear();
  AskDetails();
}

namespace {

// What a volume's asker sends back: its size, or nothing when the file system gave none.
struct TSizeAnswer {
  unsigned long long blocks, fragment;
};

// Asks one mount point how large it is, in a process of its own: a thread that waits on a dead
// mount is held in the kernel, and the program could not end before it; an orphaned process
// keeps only itself waiting. The answer comes through the pipe returned (-1 when none could be
// started).
int AskSize(const std::string& point) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after a fork in a threaded program, up to the end. The asker
    // leaves the working folder, which it would otherwise keep busy for as long as it waits.
    if (::fork() != 0) ::_exit(0);
    if (::chdir("/") != 0) ::_exit(1);
    struct statvfs fs {};
    TSizeAnswer answer{0, 0};
    if (::statvfs(point.c_str(), &fs) == 0) answer = {fs.f_blocks, fs.f_frsize};
    ssize_t written = ::write(ends[1], &answer, sizeof answer);
    ::_exit(written == sizeof answer ? 0 : 1);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return -1;
  }
  // The first child ends at once; the one that asks belongs to init from then on.
  ::waitpid(child, nullptr, 0);
  return ends[0];
}

}  // namespace

void TDriveComboBox::AskDetails() {
  std::shared_ptr<TInbox> inbox = FInbox;
  inbox->until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDetailsLimitMs);
  for (const TMount& m : inbox->mounts) inbox->pipes.push_back(AskSize(m.point));
  auto* box = static_cast<QComboBox*>(Widget());
  if (!box) return;
  auto* timer = new QTimer(box);
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, box, [this, timer, inbox] {
    bool waiting = false;
    for (std::size_t i = 0; i < inbox->pipes.size(); ++i) {
      int& fd = inbox->pipes[i];
      if (fd < 0) continue;
      TSizeAnswer answer{};
      ssize_t n = ::read(fd, &answer, sizeof answer);
      if (n < 0 && errno == EAGAIN) {
        waiting = true;
        continue;
      }
      if (n == sizeof answer && answer.blocks > 0) {
        std::string label = LabelOf(inbox->mounts[i].source);
        inbox->details[i] = (label.empty() ? "" : label + ", ") + SizeText(answer.blocks * answer.fragment);
      }
      ::close(fd);
      fd = -1;
    }
    if (inbox == FInbox) ShowDetails();
    if (!waiting || inbox != FInbox || std::chrono::steady_clock::now() > inbox->until) timer->deleteLater();
  });
  timer->start();
}

void TDriveComboBox::ShowDetails() {
  auto* box = static_cast<QComboBox*>(Widget());
  if (!box || !FInbox) return;
  for (std::size_t i = 0; i < FInbox->mounts.size() && static_cast<int>(i) < box->count(); ++i) {
    const std::string& details = FInbox->details[i];
    std::string text = FInbox->mounts[i].point + (details.empty() ? "" : "  [" + details + "]");
    if (box->itemText(static_cast<int>(i)) != ToQString(text)) box->setItemText(static_cast<int>(i), ToQString(text));
  }
}

std::string TDriveComboBox::Details(int index) const {
  if (!FInbox || index < 0) return {};
  return static_cast<std::size_t>(index) < FInbox->details.size() ? FInbox->details[index] : std::string();
}

void TDriveComboBox::SetDrive(const std::string& value) {
  Fill();
  auto it = std::find(FDrives.begin(), FDrives.end(), value);
  if (it != FDrives.end()) Choose(static_cast<int>(it - FDrives.begin()));
}

void TDriveComboBox::Choose(int index) {
  if (FFilling || index < 0 || index >= static_cast<int>(FDrives.size())) return;
  if (auto* box = static_cast<QComboBox*>(Widget()); box && box->currentIndex() != index) box->setCurrentIndex(index);
  if (FDrives[index] == FDrive) return;
  FDrive = FDrives[index];
  if (OnChange) OnChange(this);
}

// ---- TDirectoryListBox

TDirectoryListBox::TDirectoryListBox(TComponent* AOwner) : TWinControl(AOwner, new FolderList) {
  auto* list = static_cast<FolderList*>(Widget());
  list->setItemDelegate(new LevelDelegate(list));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->onOpen = [this](int row) { Dispatch([this, row] { OpenItem(row); }); };
  QObject::connect(list, &QListWidget::itemDoubleClicked, [this, list](QListWidgetItem* item) {
    int row = list->row(item);
    Dispatch([this, row] { OpenItem(row); });
  });
  SetColor(clWindow);
  FDirectory = GetCurrentDir();
  if (FDirectory.empty()) FDirectory = "/";
  Fill();
}

TDirectoryListBox::~TDirectoryListBox() {
  if (QWidget* w = Widget()) QObject::disconnect(w, nullptr, nullptr, nullptr);
}

void TDirectoryListBox::SetDirectory(const std::string& value) {
  if (value.empty()) return;
  if (::chdir(value.c_str()) != 0)
    throw EInOutError(Format("Cannot open the folder %s: %s", value, std::strerror(errno)));
  std::string now = GetCurrentDir();
  if (now == FDirectory) return;
  FDirectory = now;
  Fill();
  if (OnChange) OnChange(this);
}

void TDirectoryListBox::SetItemHeight(int value) {
  FItemHeight = value;
  Fill();
}

int TDirectoryListBox::ItemIndex() const {
  for (int i = 0; i < Count(); ++i)
    if (FEntries[i].path == FDirectory) return i;
  return -1;
}

void TDirectoryListBox::OpenItem(int index) {
  if (index >= 0 && index < Count()) SetDirectory(FEntries[index].path);
}

void TDirectoryListBox::Update() { Fill(); }

void TDirectoryListBox::Fill() {
  FEntries.clear();
  FEntries.push_back({"/", "/", 0, true});
  std::string path;
  int level = 0;
  std::size_t start = 1;
  while (start < FDirectory.size()) {
    std::size_t end = FDirectory.find(PathDelim, start);
    if (end == std::string::npos) end = FDirectory.size();
    if (end > start) {
      path += PathDelim + FDirectory.substr(start, end - start);
      FEntries.push_back({FDirectory.substr(start, end - start), path, ++level, true});
    }
    start = end + 1;
  }
  std::string prefix = FDirectory == "/" ? FDirectory : FDirectory + PathDelim;
  for (const std::string& name : Subfolders(FDirectory)) FEntries.push_back({name, prefix + name, level + 1, false});

  auto* list = static_cast<FolderList*>(Widget());
  if (!list) return;
  list->clear();
  static_cast<LevelDelegate*>(list->itemDelegate())->height = FItemHeight;
  list->setIconSize(QSize(FItemHeight - 2, FItemHeight - 2));
  for (const TEntry& e : FEntries) {
    auto* item = new QListWidgetItem(ToQString(e.name), list);
    item->setData(kLevelRole, e.level);
    item->setData(kOpenRole, e.open);
    item->setToolTip(ToQString(e.path));
  }
  list->ShowIcons();
  int current = ItemIndex();
  list->setCurrentRow(current);
  // A hidden list scrolls to its current line when it is shown (the view does that itself);
  // placing the lines now would measure every one before anything is on the screen.
  if (current >= 0 && list->isVisible()) list->scrollToItem(list->item(current));
}

}  // namespace vcl
