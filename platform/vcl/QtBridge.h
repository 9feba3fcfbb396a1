#pragma once
// Conversions between the VCL's values and Qt's; for the platform's own sources only.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <string>

#include "platform/vcl/Graphics.h"

class QWidget;

namespace vcl {

QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
// Fonts added to the program or substitutes changed: the faces are matched again.
void ForgetDrawnFonts();
// Sets the widget's face and its text colour.
void ApplyFont(QWidget& widget, const TFont& font);
// The widget's text colour over each of its backgrounds (window, button, text field), made
// readable there when the desktop's palette is in use.
void ApplyTextColor(QWidget& widget, TColor color);

// The picture behind an icon handle; a null icon for a handle that is not (or no longer) out.
QIcon IconOfHandle(windows::HICON handle);
QIcon IconPicture(const TIcon& icon);
void SetIconPicture(TIcon& icon, const QIcon& picture);

// Texts are the program's bytes; they reach Qt as Latin-1, the code page of the original texts,
// unless they are valid UTF-8.
QString ToQString(const std::string& text);
std::string FromQString(const QString& text);

}  // namespace vcl
