#pragma once
// An HTTP component's quick progress shown in a window: the transfer's percentage in a progress
// bar and the connection state's text in a status bar. Either bar, and the component too, may be
// destroyed first; it is then no longer written to.

#include "http/WinInetControl.h"
#include "platform/vcl/ComCtrls.h"

namespace http {

class TQuickProgress : public vcl::TComponent {
public:
  // Takes over http's quick progress callbacks for as long as it lives.
  TQuickProgress(vcl::TComponent* AOwner, TWinInetControl& http);
  ~TQuickProgress() override;

  vcl::TProgressBar* QuickProgressMinor() const { return FMinor; }
  void SetQuickProgressMinor(vcl::TProgressBar* value);
  vcl::TStatusBar* QuickStatus() const { return FStatus; }
  void SetQuickStatus(vcl::TStatusBar* value);

protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

private:
  TWinInetControl* FHTTP;
  vcl::TProgressBar* FMinor = nullptr;
  vcl::TStatusBar* FStatus = nullptr;
};

}  // namespace http
