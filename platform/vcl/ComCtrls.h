#pragma once
// Progress bar and status bar.
//
// What a program sets on these controls is set here, in the header, and the widget follows
// through a virtual call: code that only drives a bar (the HTTP components) links no widget
// code and loads no widget library.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

class TProgressBar : public TWinControl {
public:
  explicit TProgressBar(TComponent* AOwner);

  int Min() const { return FMin; }
  int Max() const { return FMax; }
  // The position always lies in Min..Max, as the native control keeps it.
  int Position() const { return FPosition; }
  void SetMin(int value) { SetRange(value, FMax); }
  void SetMax(int value) { SetRange(FMin, value); }
  void SetRange(int min, int max) {
    FMin = min;
    FMax = max;
    FPosition = std::clamp(FPosition, FMin, std::max(FMin, FMax));
    Show();
  }
  void SetPosition(int value) {
    FPosition = std::clamp(value, FMin, std::max(FMin, FMax));
    Show();
  }
  bool Smooth() const { return FSmooth; }
  void SetSmooth(bool value) { FSmooth = value; }

private:
  virtual void Show();
  void ShowNow();
  // Steps set within a frame of the last one shown wait for the next frame.
  TFrameSync FShowSync;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  bool FSmooth = false;
};

class TStatusBar;

enum class TStatusPanelBevel { pbNone, pbLowered, pbRaised };

class TStatusPanel {
public:
  int Width() const { return FWidth; }
  void SetWidth(int value);
  const std::string& Text() const { return FText; }
  void SetText(const std::string& value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  TStatusPanelBevel Bevel() const { return FBevel; }
  void SetBevel(TStatusPanelBevel value);

private:
  friend class TStatusBar;
  friend class TStatusPanels;
  explicit TStatusPanel(TStatusBar* bar) : FBar(bar) {}
  TStatusBar* FBar;
  int FWidth = 50;
  std::string FText;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TStatusPanelBevel FBevel = TStatusPanelBevel::pbLowered;
};

class TStatusPanels {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TStatusPanel& Items(int index) { return *FItems.at(index); }
  TStatusPanel& operator[](int index) { return Items(index); }
  TStatusPanel& Add();
  void Clear();

private:
  friend class TStatusBar;
  explicit TStatusPanels(TStatusBar* bar) : FBar(bar) {}
  TStatusBar* FBar;
  std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

class TStatusBar : public TWinControl {
public:
  explicit TStatusBar(TComponent* AOwner);
  ~TStatusBar() override;

  TStatusPanels& Panels() { return FPanels; }
  bool SimplePanel() const { return FSimplePanel; }
  void SetSimplePanel(bool value);
  const std::string& SimpleText() const { return FSimpleText; }
  void SetSimpleText(const std::string& value) {
    FSimpleText = value;
    Rebuild();
  }

private:
  friend class TStatusPanel;
  friend class TStatusPanels;
  virtual void Rebuild();
  // A new text changes nothing else of the bar: only that panel's label is set.
  void ShowPanelText(const TStatusPanel& panel);
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  TStatusPanels FPanels{this};
  bool FSimplePanel = false;
  std::string FSimpleText;
};

}  // namespace vcl
