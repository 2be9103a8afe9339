#pragma once

#include <QColor>

class QApplication;

namespace shell {
// The "Cyan Dusk" look of the main program: dark surfaces, light text, cyan accents.
// Whatever colours a window gives its texts, the look draws every caption so that it
// can be read against what it is drawn on.
void applyCyanDusk(QApplication& app);

// The WCAG contrast ratio of two colours by their relative luminance: 1 (the same
// lightness) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// The colour in which the look draws text of colour text on background: text itself
// when it stands out enough (3:1), else the same hue made lighter or darker until it
// stands out well (4.5:1), or as far as it can go.
QColor readableOn(const QColor& text, const QColor& background);
}
