#pragma once
// Timers, bevels and panels.

#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

// A window timer: it fires on the user-interface thread while the message loop runs.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  int Interval() const { return FInterval; }
  void SetInterval(int value);

  TNotifyEvent OnTimer;

private:
  void Update();
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  bool FEnabled = true;
  int FInterval = 1000;
};

enum class TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine };
enum class TBevelStyle { bsLowered, bsRaised };

class TBevel : public TControl {
public:
  explicit TBevel(TComponent* AOwner);
  void SetShape(TBevelShape value);
  void SetStyle(TBevelStyle value);

private:
  void Apply();
  TBevelShape FShape = TBevelShape::bsBox;
  TBevelStyle FStyle = TBevelStyle::bsLowered;
};

class TPanel : public TCustomPanel {
public:
  explicit TPanel(TComponent* AOwner);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  // The bevel and the caption cover the whole panel.
  void SetBounds(int left, int top, int width, int height) override;

private:
  std::string FCaption;
};

}  // namespace vcl
