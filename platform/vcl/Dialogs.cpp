#include "platform/vcl/Dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

class TQtDialogPresenter : public TDialogPresenter {
public:
  int Show(const TDialogRequest& request) override {
    // A program that is ending (the session closes it) must not stop on a box nobody will answer.
    if (Application()->CloseRequested()) return -1;
    QMessageBox box;
    box.setWindowTitle(ToQString(request.Caption));
    box.setText(ToQString(request.Text));
    switch (request.Icon) {
      case TDialogIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
      case TDialogIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
      case TDialogIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
      case TDialogIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
      case TDialogIcon::None:
        break;
    }
    std::vector<QPushButton*> buttons;
    for (const std::string& caption : request.Buttons)
      buttons.push_back(box.addButton(ToQString(caption), QMessageBox::AcceptRole));
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return -1;
  }

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    if (Application()->Terminated()) return false;
    // Qt's dialog selects the whole proposed text when it opens; the button texts are set
    // here so that no platform theme renames them.
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(ToQString(caption));
    dialog.setLabelText(ToQString(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(ToQString(value));
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    if (dialog.exec() != QDialog::Accepted) return false;
    value = FromQString(dialog.textValue());
    return true;
  }
};

TQtDialogPresenter& QtPresenter() {
  static TQtDialogPresenter presenter;
  return presenter;
}

TDialogPresenter*& Current() {
  static TDialogPresenter* current = nullptr;
  return current;
}

}  // namespace

TDialogPresenter& DialogPresenter() { return Current() ? *Current() : QtPresenter(); }

TDialogPresenter* SetDialogPresenter(TDialogPresenter* presenter) {
  TDialogPresenter* previous = Current();
  Current() = presenter;
  return previous;
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
  TDialogRequest request;
  request.Text = msg;
  switch (type) {
    case TMsgDlgType::mtWarning:
      request.Icon = TDialogIcon::Warning;
      request.Caption = "Warning";
      break;
    case TMsgDlgType::mtError:
      request.Icon = TDialogIcon::Error;
      request.Caption = "Error";
      break;
    case TMsgDlgType::mtInformation:
      request.Icon = TDialogIcon::Information;
      request.Caption = "Information";
      break;
    case TMsgDlgType::mtConfirmation:
      request.Icon = TDialogIcon::Question;
      request.Caption = "Confirm";
      break;
    case TMsgDlgType::mtCustom:
      request.Caption = Application()->Title();
      break;
  }
  std::vector<int> results;
  auto add = [&](TMsgDlgBtn b, const char* caption, int result) {
    if (buttons & b) {
      request.Buttons.emplace_back(caption);
      results.push_back(result);
    }
  };
  add(mbYes, "&Yes", mrYes);
  add(mbNo, "&No", mrNo);
  add(mbOK, "OK", mrOk);
  add(mbCancel, "Cancel", mrCancel);
  int pressed = DialogPresenter().Show(request);
  if (pressed >= 0 && pressed < static_cast<int>(results.size())) return results[pressed];
  return (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrOk;
}

void ShowMessage(const std::string& msg) {
  TDialogRequest request;
  request.Caption = Application()->Title();
  request.Text = msg;
  request.Buttons = {"OK"};
  DialogPresenter().Show(request);
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return DialogPresenter().InputQuery(caption, prompt, value);
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

}  // namespace vcl
