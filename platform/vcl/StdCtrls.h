#pragma once
// Labels and memos.

#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  void SetFont(const TFont& font) override;

protected:
  void UpdateWidgetBounds() const override;

private:
  void Fit();
  // Puts the caption on the widget and fits the widget to it.
  void ShowCaption();
  std::string FCaption;
  bool FAutoSize = true;
  bool FWordWrap = false;
  // A caption set within a frame of the last one shown waits for the next frame.
  mutable TFrameSync FCaptionSync;
};

class TMemo : public TWinControl {
public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;

  // The lines shown; changing them changes the memo.
  TStrings& Lines();
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  void SetScrollBars(TScrollStyle value);

private:
  class TMemoStrings;
  std::unique_ptr<TMemoStrings> FLines;
};

}  // namespace vcl
