#include "platform/vcl/Graphics.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>

#include <map>

#include "platform/vcl/QtBridge.h"

namespace vcl {

struct TIcon::Impl {
  QIcon Icon;
};

namespace {

// The pictures behind the icon handles that are out.
std::map<windows::HICON, QIcon>& IconHandles() {
  static std::map<windows::HICON, QIcon> handles;
  return handles;
}

windows::HICON NewIconHandle(const QIcon& icon) {
  static windows::HICON next = 0x10000;
  const windows::HICON handle = next++;
  IconHandles().emplace(handle, icon);
  return handle;
}

}  // namespace

QIcon IconOfHandle(windows::HICON handle) {
  auto it = IconHandles().find(handle);
  return it == IconHandles().end() ? QIcon() : it->second;
}

QIcon IconPicture(const TIcon& icon) { return icon.Picture().Icon; }

void SetIconPicture(TIcon& icon, const QIcon& picture) {
  TIcon source;
  source.Picture().Icon = picture;
  icon.Assign(source);
}

// ---- TIcon

TIcon::TIcon() : FImpl(std::make_unique<Impl>()) {}

TIcon::~TIcon() { Changed(); }

void TIcon::Changed() {
  if (FHandle) IconHandles().erase(FHandle);
  FHandle = 0;
}

void TIcon::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TIcon*>(&source);
  if (!other) return TPersistent::Assign(source);
  if (other == this) return;
  Changed();
  FImpl->Icon = other->FImpl->Icon;
}

bool TIcon::Empty() const { return FImpl->Icon.isNull(); }

int TIcon::Width() const {
  const QList<QSize> sizes = FImpl->Icon.availableSizes();
  return sizes.isEmpty() ? 0 : sizes.first().width();
}

int TIcon::Height() const {
  const QList<QSize> sizes = FImpl->Icon.availableSizes();
  return sizes.isEmpty() ? 0 : sizes.first().height();
}

void TIcon::LoadFromFile(const std::string& fileName) {
  const QString name = ToQString(fileName);
  if (!QFile::exists(name)) throw EFOpenError(Format("Cannot open file %s", fileName));
  QIcon icon(name);
  if (icon.availableSizes().isEmpty()) throw EInvalidGraphic(Format("Invalid icon file %s", fileName));
  Changed();
  FImpl->Icon = icon;
}

windows::HICON TIcon::Handle() {
  if (!FHandle && !Empty()) FHandle = NewIconHandle(FImpl->Icon);
  return FHandle;
}

// ---- TImageList

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() = default;

int TImageList::Count() const { return static_cast<int>(FImages.size()); }

int TImageList::AddIcon(TIcon& icon) {
  auto image = std::make_unique<TIcon>();
  image->Picture().Icon = QIcon(IconPicture(icon).pixmap(QSize(FWidth, FHeight)));
  FImages.push_back(std::move(image));
  return Count() - 1;
}

void TImageList::Delete(int index) {
  if (index >= 0 && index < Count()) FImages.erase(FImages.begin() + index);
}

void TImageList::Clear() { FImages.clear(); }

void TImageList::GetIcon(int index, TIcon& icon) const {
  if (index >= 0 && index < Count()) icon.Assign(*FImages[static_cast<std::size_t>(index)]);
}

std::uint32_t ColorToRGB(TColor color) {
  if (color >= 0) return static_cast<std::uint32_t>(color);
  switch (color) {
    case clBtnFace:
      return 0xC0C0C0;
    case clWindow:
      return 0xFFFFFF;
    case clWindowText:
      return 0x000000;
    default:
      return 0x000000;
  }
}

}  // namespace vcl
