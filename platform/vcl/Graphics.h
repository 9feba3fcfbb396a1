#pragma once
// Colours and fonts as the VCL names them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/rtl/Classes.h"
#include "platform/windows/Windows.h"

namespace vcl {

// 0x00BBGGRR, or a system colour with the high byte set.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clBtnText = static_cast<TColor>(0xFF000012);
constexpr TColor clHighlight = static_cast<TColor>(0xFF00000D);
constexpr TColor clHighlightText = static_cast<TColor>(0xFF00000E);
constexpr TColor clGrayText = static_cast<TColor>(0xFF000011);
constexpr TColor clInfoBk = static_cast<TColor>(0xFF000018);
constexpr TColor clInfoText = static_cast<TColor>(0xFF000017);

// A system colour names a role of the desktop's colour scheme instead of a value.
constexpr bool IsSystemColor(TColor color) { return color < 0; }

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // character height in pixels
  TFontStyles Style = 0;
  TColor Color = clWindowText;

  bool operator==(const TFont&) const = default;
};

// A font as a window table gives it; the programs build their windows in code.
inline TFont Face(const char* name, int height, TFontStyles style = 0, TColor color = clWindowText) {
  TFont f;
  f.Name = name;
  f.Height = height;
  f.Style = style;
  f.Color = color;
  return f;
}

// The RGB value of a colour. A system colour is the desktop palette's colour for its role; with
// no desktop palette (the toolkit's own default) it is the classic Windows value it was designed
// with, so the windows keep their look there.
std::uint32_t ColorToRGB(TColor color);
// The classic Windows value of a system colour; other colours as they are.
std::uint32_t ClassicColorToRGB(TColor color);
// True while the desktop supplies no palette of its own (or no toolkit runs yet).
bool ClassicColors();

// The WCAG contrast ratio of two RGB values (1 to 21).
double ContrastRatio(std::uint32_t rgb1, std::uint32_t rgb2);
// text, made lighter or darker (keeping its hue) the least that gives it a contrast of at
// least minimum against background; text itself when it has that already.
std::uint32_t ReadableOn(std::uint32_t text, std::uint32_t background, double minimum = 4.5);

class EInvalidGraphic : public Exception {
public:
  using Exception::Exception;
};

// An icon: one picture, possibly in several sizes.
class TIcon : public TPersistent {
public:
  TIcon();
  ~TIcon() override;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  // Copies the picture of another icon.
  void Assign(const TPersistent& source) override;
  bool Empty() const;
  int Width() const;
  int Height() const;
  // An .ico or .png file, or an image among the program's resources (":/...").
  void LoadFromFile(const std::string& fileName);
  // The system's handle of the current picture, 0 for an empty icon. A new picture gets a
  // new handle; the old one is given back.
  windows::HICON Handle();

  struct Impl;
  Impl& Picture() const { return *FImpl; }

private:
  void Changed();
  std::unique_ptr<Impl> FImpl;
  windows::HICON FHandle = 0;
};

// A list of pictures of one size, drawn into icons by index.
class TImageList : public TComponent {
public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;

  int Width() const { return FWidth; }
  void SetWidth(int value) { FWidth = value; }
  int Height() const { return FHeight; }
  void SetHeight(int value) { FHeight = value; }
  int Count() const;
  // Adds the icon's picture at the list's size; returns its index.
  int AddIcon(TIcon& icon);
  void Delete(int index);
  void Clear();
  // Replaces the picture of icon with the image at index; an index outside the list leaves it.
  void GetIcon(int index, TIcon& icon) const;

private:
  int FWidth = 16;
  int FHeight = 16;
  std::vector<std::unique_ptr<TIcon>> FImages;
};

}  // namespace vcl
