#pragma once
// The application object, forms and the screen cursor.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

class QWidget;

namespace vcl {

class TForm;

// Runs an event handler as the message loop does: an exception that leaves it goes to
// the application's default error box, and the program goes on.
void Dispatch(const std::function<void()>& handler);

class TApplication : public TComponent {
public:
  TApplication();
  ~TApplication() override;

  void Initialize() {}
  const std::string& Title() const { return ApplicationTitle(); }
  void SetTitle(const std::string& value);
  std::string ExeName() const { return ProgramFileName(); }
  // Tests run a program's code as if it had been started from another folder.
  void SetExeName(const std::string& value) { SetProgramFileName(value); }

  // Creates a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T(this);
    if (!FMainForm) {
      FMainForm = reference;
      ShowTitle();
    }
    reference->AfterConstruction();
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form (unless ShowMainForm is false) and runs the message loop until it
  // closes; returns the exit code.
  int Run();
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool value) { FShowMainForm = value; }

  // The application's own window, made on first use. It carries the program's taskbar
  // entry: while it is hidden the main form is off the screen too (on X11 a window has a
  // taskbar entry exactly while it is mapped). A program may replace its window procedure.
  windows::HWND Handle();
  bool HandleAllocated() const;
  // What minimising and restoring the main form does to the application window: it is
  // minimised (its procedure gets WM_SIZE with SIZE_MINIMIZED) or restored.
  void Minimize();
  void Restore();
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // The default error box: caption the title, error icon, one "OK" button.
  void ShowException(const std::exception& e);

  // SIGTERM and SIGINT close the main form as its close box does. Should the window not take
  // such a request for two seconds (its thread stuck in some work), a second one ends the
  // program at once, as the signal's default action would.
  void CloseMainFormOnSignals();
  // Such a signal came and the message loop has not closed the form yet, or the program is
  // ending: what waits inside a handler (a transfer) should give up so the close can run.
  bool CloseRequested() const;
  // Readable from the moment such a signal comes until the message loop takes it up; -1
  // before CloseMainFormOnSignals.
  int CloseRequestHandle() const;
  // Asks for the main form's close as such a signal does (after CloseMainFormOnSignals).
  void RequestClose();

  // Handles the window's events while a handler waits for a transfer, so that the window
  // paints and its close box works. Meanwhile timers do not fire (their next tick comes as
  // usual) and the main form's close box asks for a close (RequestClose) instead of closing:
  // the transfer gives up, and the close runs once the handler has unwound.
  void HandleMessagesDuringTransfer();
  bool InTransfer() const { return FTransferDepth > 0; }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TForm;
  class TAppWindow;
  void ShowTitle();

  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  bool FShowMainForm = true;
  int FTransferDepth = 0;
  std::unique_ptr<TAppWindow> FAppWindow;
};

// The program's one application object; the toolkit must be started (StartApplication) first.
TApplication* Application();

// Starts the toolkit and the application object. Without a display it explains what is
// missing and ends the program instead of letting the toolkit abort. Writes past a file-size
// limit fail as write errors instead of ending the program.
void StartApplication(int& argc, char** argv, const std::string& programName);

// Makes the faces of the original look available: MS Sans Serif and Small Fonts from Wine's
// bitmap faces, Liberation Sans for Arial. Missing files are no error: Qt then picks a near face.
void LoadProgramFonts();

// Moves a window the least distance that puts it wholly on the available area of its screen
// (frame included, once the window manager has framed it); a window that fits stays. A window
// larger than the area is made smaller to fit it first.
void KeepOnScreen(QWidget& window);

class TScreen {
public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor value);

private:
  TCursor FCursor = TCursor::crDefault;
};

TScreen* Screen();

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // Fires OnCreate once the derived class has built the form.
  virtual void AfterConstruction();

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons value);
  // A PNG (or other image) file, or an image from the program's resources.
  void SetIcon(const std::string& resource);
  // One icon drawn in several sizes, one image each.
  void SetIcon(std::initializer_list<std::string> images);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState value);

  void Show();
  void Hide();
  // Asks OnCloseQuery, then runs OnClose; the main form ends the program.
  void Close();
  bool Showing() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  // After the client area changed its size (a window made to fit a smaller screen).
  TNotifyEvent OnResize;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  // Used by the window behind the form.
  bool HandleCloseRequest();
  void HandleShow();
  void HandleWindowStateChange(bool wasMinimized);
  void ShowWindowCommand(int cmdShow) override;

protected:
  windows::HWND CreateWnd() override;

private:
  friend class TApplication;
  void ApplyWindowFlags();
  // Set while the window system shows the form: that is no VCL show, and OnShow stays quiet.
  bool FShowingWindow = false;
  std::string FCaption;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  bool FClosing = false;
};

}  // namespace vcl
