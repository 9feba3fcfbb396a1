#pragma once
// A dialog presenter for tests: records every box and answers from a script.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"

namespace kvtest {

class ScriptedDialogs : public vcl::TDialogPresenter {
public:
  ScriptedDialogs() { FPrevious = vcl::SetDialogPresenter(this); }
  ~ScriptedDialogs() override { vcl::SetDialogPresenter(FPrevious); }

  // Each box takes the next answer (a button caption); without one the first button is pressed.
  void Answer(const std::string& buttonCaption) { FAnswers.push_back(buttonCaption); }
  void AnswerInput(bool ok, const std::string& value) { FInputs.push_back({ok, value}); }

  const std::vector<vcl::TDialogRequest>& Shown() const { return FShown; }
  void Clear() { FShown.clear(); }
  std::vector<std::string> Prompts() const { return FPrompts; }
  // The text each input box proposed.
  std::vector<std::string> Proposed() const { return FProposed; }

  // Runs as each box appears, before it is answered.
  std::function<void()> OnShow;

  int Show(const vcl::TDialogRequest& request) override {
    FShown.push_back(request);
    if (OnShow) OnShow();
    if (FAnswers.empty()) return request.Buttons.empty() ? -1 : 0;
    std::string answer = FAnswers.front();
    FAnswers.pop_front();
    for (std::size_t i = 0; i < request.Buttons.size(); ++i)
      if (request.Buttons[i] == answer) return static_cast<int>(i);
    return -1;
  }

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    FPrompts.push_back(caption + "|" + prompt);
    FProposed.push_back(value);
    if (FInputs.empty()) return false;
    auto [ok, text] = FInputs.front();
    FInputs.pop_front();
    if (ok) value = text;
    return ok;
  }

private:
  vcl::TDialogPresenter* FPrevious = nullptr;
  std::deque<std::string> FAnswers;
  std::deque<std::pair<bool, std::string>> FInputs;
  std::vector<vcl::TDialogRequest> FShown;
  std::vector<std::string> FPrompts;
  std::vector<std::string> FProposed;
};

}  // namespace kvtest
