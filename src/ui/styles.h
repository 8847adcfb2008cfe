// The look of the program in toolkit terms: importance levels of buttons and
// labels, the named theme colours, the padding unit and our own icon set.
// Everything here reads the application palette at the moment of the call, so
// a light or dark desktop theme is followed by whatever is made afterwards.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPushButton;

namespace ui {

// The theme's padding unit p, in logical units.
inline constexpr int kPad = 4;

// High: a button filled with the highlight colour. Medium: the standard
// button. Low: a flat button, or subdued text for a label.
enum class Importance { Low, Medium, High };

// Theme colours by role.
enum class ThemeColor { Primary, InputBackground, InputBorder, Error };

// The colour of `name` in the current palette (light or dark).
QColor lookupColor(ThemeColor name);
// `c` with its alpha replaced (not multiplied) by `alpha`.
QColor withAlpha(const QColor& c, int alpha);
// True when the current palette is a dark one.
bool darkPalette();

enum class Icon { Information, Settings, Search, EyeOff, Play, Pause, Send, Clear };

// One of our SVG icons drawn in `color` (an invalid colour: the palette's
// button text colour).
QIcon icon(Icon which, const QColor& color = QColor());

void setImportance(QPushButton* b, Importance level);
// Gives a button one of our icons in the colour its importance draws text in.
void setIcon(QPushButton* b, Icon which);
void setImportance(QLabel* l, Importance level);

// A button with text (may be empty), an icon and an importance level. An
// icon-only button gets `accessibleName` as its accessible name and tooltip;
// a button with text is named by its text.
QPushButton* newButton(const QString& text, Icon which, Importance level,
                       const QString& accessibleName = QString());

}  // namespace ui
