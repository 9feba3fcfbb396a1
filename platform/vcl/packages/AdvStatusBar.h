#pragma once
// The status bar with panels of the AdvStatusBar package. Its panels are text panels, each a
// label that assistive tools read; other controls may sit on the bar above the panels.

#include "platform/vcl/ComCtrls.h"

namespace vcl {

class TAdvStatusBar : public TStatusBar {
public:
  using TStatusBar::TStatusBar;
};

}  // namespace vcl
