#include "platform/vcl/Graphics.h"

namespace vcl {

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
