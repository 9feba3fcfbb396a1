#include "platform/vcl/FileCtrl.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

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

void TDriveComboBox::Refresh() {
  const bool first = !FFilled;
  FFilled = true;
  std::vector<std::string> drives;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    std::string root = FromQString(volume.rootPath());
    if (std::find(drives.begin(), drives.end(), root) == drives.end()) drives.push_back(root);
  }
  std::sort(drives.begin(), drives.end());
  FDrives = drives;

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
