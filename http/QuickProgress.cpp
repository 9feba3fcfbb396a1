#include "http/QuickProgress.h"

namespace http {

TQuickProgress::TQuickProgress(vcl::TComponent* AOwner, TWinInetControl& http) : vcl::TComponent(AOwner), FHTTP(&http) {
  FreeNotification(FHTTP);
  FHTTP->OnQuickProgressMinor = [this](int percent) {
    if (!FMinor) return;
    FMinor->SetMax(100);
    FMinor->SetPosition(percent);
  };
  FHTTP->OnQuickStatus = [this](const std::string& text) {
    if (!FStatus) return;
    if (FStatus->SimplePanel())
      FStatus->SetSimpleText(text);
    else if (FStatus->Panels().Count() > 0)
      FStatus->Panels()[0].SetText(text);
  };
}

TQuickProgress::~TQuickProgress() {
  // The component may outlive this one when another owner holds it.
  if (!FHTTP) return;
  FHTTP->OnQuickProgressMinor = nullptr;
  FHTTP->OnQuickStatus = nullptr;
}

// The bars are not ours: ask to hear of their end, so we never write to a destroyed one.
void TQuickProgress::SetQuickProgressMinor(vcl::TProgressBar* value) {
  if (FMinor) RemoveFreeNotification(FMinor);
  FMinor = value;
  if (value) FreeNotification(value);
}

void TQuickProgress::SetQuickStatus(vcl::TStatusBar* value) {
  if (FStatus) RemoveFreeNotification(FStatus);
  FStatus = value;
  if (value) FreeNotification(value);
}

void TQuickProgress::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation != vcl::TOperation::opRemove) return;
  if (AComponent == static_cast<vcl::TComponent*>(FMinor)) FMinor = nullptr;
  if (AComponent == static_cast<vcl::TComponent*>(FStatus)) FStatus = nullptr;
  if (AComponent == static_cast<vcl::TComponent*>(FHTTP)) FHTTP = nullptr;
}

}  // namespace http
