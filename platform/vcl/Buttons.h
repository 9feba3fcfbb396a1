#pragma once
// Speed buttons and bitmap buttons.

#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

class TSpeedButton : public TControl {
public:
  explicit TSpeedButton(TComponent* AOwner);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  bool Flat() const { return FFlat; }
  void SetFlat(bool value);

protected:
  explicit TSpeedButton(TComponent* AOwner, QWidget* widget);

private:
  std::string FCaption;
  bool FFlat = false;
};

class TBitBtn : public TSpeedButton {
public:
  explicit TBitBtn(TComponent* AOwner);
};

}  // namespace vcl
