#pragma once
// The web browser control's find bar: a field named "Find in page", previous and next, the
// count of matches, and Escape to close it. It lies over the pages' top right corner, as in a
// desktop browser.

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;
class QWebEnginePage;

namespace vcl {

class TWebFindBar : public QFrame {
public:
  TWebFindBar(QWebEnginePage* page, QWidget* over);

  // Shows the bar with the keyboard in its field, its text selected.
  void Open();
  // Hides it, the matches no longer marked, the keyboard back in the pages.
  void Close();
  // The next or previous match of the field's text; opens the bar when it has none yet.
  void FindAgain(bool backwards);
  // "2 of 5", "No matches" or empty, as the bar shows it.
  QString Count() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Find(bool backwards);
  void Place();

  QWebEnginePage* FPage;
  QWidget* FOver;
  QLineEdit* FField;
  QLabel* FCount;
  QToolButton* FPrevious;
  QToolButton* FNext;
  QToolButton* FClose;
};

}  // namespace vcl
