#pragma once
// Control styles, shift states and system colours shared by the Qt-side controls, with
// their conversions to and from Qt's types.
#include <QColor>
#include <QFont>
#include <Qt>

#include "platform/core/tobject.h"
#include "platform/core/tset.h"

class QWidget;

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBorderStyle { bsNone, bsSingle };

enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;

// System colours resolved to the RGB values of the classic light desktop theme, so that
// a control's colours do not depend on the style the process happens to run under.
constexpr TColor clBtnFace = RGBColor(240, 240, 240);
constexpr TColor clWindow = RGBColor(255, 255, 255);
constexpr TColor clWindowText = RGBColor(0, 0, 0);

inline QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline TColor FromQColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

// Fills the widget's background with `color` (its palette's Window role).
void SetBackgroundColor(QWidget* w, const QColor& color);

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);

// The forms' font: "Segoe UI" 12 pixels high where the machine has it, else the desktop's
// sans-serif font at that height.
QFont FormFont(bool bold = false);
