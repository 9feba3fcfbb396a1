#pragma once
// The base of every visible control: a component with a widget, a place and a font.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/windows/Windows.h"

class QWidget;

namespace vcl {

class TWinControl;
class TPopupMenu;

enum class TCursor { crDefault, crHourGlass, crArrow };

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

// A control's state that changes many times within a frame (a file name and a bar per
// extracted file) reaches its widget once a frame: measuring and painting cost more than a
// small file's extraction, and nobody sees the steps between two frames. State set now and
// then reaches the widget at once.
class TFrameSync {
public:
  // Runs show now; or, while the widget is on the screen and the last show was less than a
  // frame ago, once at the next round of the event loop, before that round's paint. show
  // reads the control's state as it is when it runs.
  void Request(QWidget* widget, std::function<void()> show);
  // Runs a show that waits for the next frame now.
  void Flush();

private:
  std::function<void()> FWaiting;
  std::int64_t FShownAt = 0;
};

class TControl : public TComponent {
public:
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  virtual void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  bool Enabled() const;
  virtual void SetEnabled(bool value);

  const TFont& Font() const { return FFont; }
  virtual void SetFont(const TFont& font);
  TColor Color() const { return FColor; }
  virtual void SetColor(TColor color);

  // What a screen reader calls the control where it has no caption to read ("Activity",
  // "Folders"); a control with a caption is named by it.
  void SetAccessibleName(const std::string& value);
  std::string AccessibleName() const;

  // The toolkit widget behind the control; nullptr once the toolkit destroyed it.
  QWidget* Widget() const;
  // Draws the control again at once.
  void Repaint();

  // Opened where the right mouse button is pressed on the control; nullptr for none.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* value);

  TNotifyEvent OnClick;
  // Runs OnClick as a user's click does.
  virtual void Click();

protected:
  TControl(TComponent* AOwner, QWidget* widget);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Brings the widget's place and size up to date with the control before they are read;
  // a control that sizes its widget later than it changes overrides it.
  virtual void UpdateWidgetBounds() const {}

private:
  friend class TWinControl;
  struct Impl;
  Impl* FImpl;
  TWinControl* FParent = nullptr;
  TPopupMenu* FPopupMenu = nullptr;
  bool FVisible = true;
  TFont FFont;
  TColor FColor = clBtnFace;
};

// A control that can hold other controls, with a window of its own.
class TWinControl : public TControl {
public:
  ~TWinControl() override;
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(index); }
  // Where children's widgets go.
  virtual QWidget* ClientWidget() const;

  // The control's window, made on first use. ShowWindow on it shows and hides the control
  // on the screen without touching Visible, as on Windows.
  windows::HWND Handle();
  bool HandleAllocated() const;

  // Used by the window behind the control.
  virtual void ShowWindowCommand(int cmdShow);
  virtual bool WindowVisible() const;
  virtual bool WindowIconic() const;
  virtual bool ActivateWindow();

protected:
  using TControl::TControl;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // A control's window sits inside its parent's; a form makes a top-level one.
  virtual windows::HWND CreateWnd();
  // What the window's procedure does with a message; the default gives it no meaning.
  virtual void WndProc(windows::TMessage& Message);

private:
  friend class TControl;
  class Surface;
  std::vector<TControl*> FControls;
  windows::HWND FHandle = 0;
  Surface* FSurface = nullptr;
};

// Names a control, puts it on its parent and places it, as a window table gives it.
template <class T>
T* Place(T* control, const char* name, TWinControl* parent, int left, int top, int width, int height) {
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// A plain container; TPanel and the form use it.
class TCustomPanel : public TWinControl {
public:
  explicit TCustomPanel(TComponent* AOwner);
};

}  // namespace vcl
