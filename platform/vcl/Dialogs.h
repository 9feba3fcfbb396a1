#pragma once
// Modal message boxes, through a presenter that tests replace with a scripted one.

#include <functional>
#include <string>
#include <vector>

namespace vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

// Modal results, as the VCL numbers them.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

enum class TDialogIcon { None, Warning, Error, Information, Question };

// One box as the user would see it.
struct TDialogRequest {
  TDialogIcon Icon = TDialogIcon::None;
  std::string Caption;
  std::string Text;
  std::vector<std::string> Buttons;  // their captions, in order
};

class TDialogPresenter {
public:
  virtual ~TDialogPresenter() = default;
  // Shows the box modally; returns the index of the button pressed (-1 when closed otherwise).
  virtual int Show(const TDialogRequest& request) = 0;
  // Asks for a text; false when cancelled.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
};

// The presenter in use; the Qt one until SetDialogPresenter replaces it.
TDialogPresenter& DialogPresenter();
// nullptr restores the Qt presenter. Returns the previous one.
TDialogPresenter* SetDialogPresenter(TDialogPresenter* presenter);

// A message box of the given kind: caption "Error", "Information", "Confirm" or "Warning",
// buttons "OK" or "&Yes" / "&No". Returns the modal result.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
void ShowMessage(const std::string& msg);
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

// The text of the default error box: the message, with a full stop when its last
// character sorts after ".".
std::string ErrorBoxText(const std::string& message);

}  // namespace vcl
