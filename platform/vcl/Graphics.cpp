#include "platform/vcl/Graphics.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QStyle>

#include <cmath>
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

namespace {

// The palette role behind each system colour the windows use.
struct TSystemColor {
  TColor Color;
  QPalette::ColorRole Role;
  std::uint32_t Classic;  // 0x00BBGGRR
};
constexpr TSystemColor kSystemColors[] = {
    {clBtnFace, QPalette::Window, 0xC0C0C0},           {clWindow, QPalette::Base, 0xFFFFFF},
    {clWindowText, QPalette::Text, 0x000000},          {clBtnText, QPalette::ButtonText, 0x000000},
    {clHighlight, QPalette::Highlight, 0x800000},      {clHighlightText, QPalette::HighlightedText, 0xFFFFFF},
    {clGrayText, QPalette::PlaceholderText, 0x808080}, {clInfoBk, QPalette::ToolTipBase, 0xE1FFFF},
    {clInfoText, QPalette::ToolTipText, 0x000000},
};

const TSystemColor* SystemColor(TColor color) {
  for (const TSystemColor& c : kSystemColors)
    if (c.Color == color) return &c;
  return nullptr;
}

std::uint32_t ToBGR(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

double Channel(std::uint32_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(std::uint32_t rgb) {
  return 0.2126 * Channel(rgb & 0xFF) + 0.7152 * Channel((rgb >> 8) & 0xFF) + 0.0722 * Channel((rgb >> 16) & 0xFF);
}

}  // namespace

bool ClassicColors() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || !QApplication::style()) return true;
  // The toolkit's own palette is what the style brings when no desktop theme and no program
  // set one.
  const QPalette current = QApplication::palette();
  // Asked for every colour of every control: the style's palette is made anew on each call, so
  // the answer is kept while style and palette stay the same.
  static QPointer<QStyle> style;
  static qint64 palette = 0;
  static bool classic = true;
  if (style == QApplication::style() && palette == current.cacheKey()) return classic;
  const QPalette standard = QApplication::style()->standardPalette();
  classic = true;
  for (const TSystemColor& c : kSystemColors)
    if (current.color(QPalette::Active, c.Role) != standard.color(QPalette::Active, c.Role)) classic = false;
  style = QApplication::style();
  palette = current.cacheKey();
  return classic;
}

std::uint32_t ClassicColorToRGB(TColor color) {
  if (!IsSystemColor(color)) return static_cast<std::uint32_t>(color);
  const TSystemColor* c = SystemColor(color);
  return c ? c->Classic : 0x000000;
}

std::uint32_t ColorToRGB(TColor color) {
  if (!IsSystemColor(color) || ClassicColors()) return ClassicColorToRGB(color);
  const TSystemColor* c = SystemColor(color);
  return c ? ToBGR(QApplication::palette().color(QPalette::Active, c->Role)) : 0x000000;
}

double ContrastRatio(std::uint32_t rgb1, std::uint32_t rgb2) {
  double a = Luminance(rgb1) + 0.05, b = Luminance(rgb2) + 0.05;
  return a > b ? a / b : b / a;
}

std::uint32_t ReadableOn(std::uint32_t text, std::uint32_t background, double minimum) {
  if (ContrastRatio(text, background) >= minimum) return text;
  const QColor t(text & 0xFF, (text >> 8) & 0xFF, (text >> 16) & 0xFF);
  float h, s, l, a;
  t.getHslF(&h, &s, &l, &a);
  // Away from the background: lighter on a dark one, darker on a light one, whichever side
  // can reach the contrast at all.
  const bool lighter = ContrastRatio(0xFFFFFF, background) >= ContrastRatio(0x000000, background);
  float lo = l, hi = lighter ? 1.0f : 0.0f;
  auto at = [&](float lightness) { return ToBGR(QColor::fromHslF(h, s, lightness)); };
  if (ContrastRatio(at(hi), background) < minimum) return at(hi);
  for (int i = 0; i < 24; ++i) {
    const float mid = (lo + hi) / 2;
    (ContrastRatio(at(mid), background) >= minimum ? hi : lo) = mid;
  }
  return at(hi);
}

}  // namespace vcl
