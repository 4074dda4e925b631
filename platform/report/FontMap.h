#pragma once
// The one table that maps the printer and screen faces that layouts name to Debian's Thai fonts
// (fonts-thai-tlwg). The Thai "UPC" faces draw small glyphs for their point size (a 14-point
// row fits 6.3 mm), so their stand-ins are drawn at a scaled size that keeps the designed rows.
#include "platform/report/ReportTypes.h"

#include <QFont>
#include <QString>
#include <span>

namespace report {

struct FontMapping {
    const char* original;  // face name as the layouts give it (compared without regard to case)
    const char* family;    // installed TLWG family
    double scale;          // point size factor
};

// Every entry; the first entry whose original name matches wins.
std::span<const FontMapping> FontTable();

// The mapping for a face name; unknown names fall back to the sans-serif entry.
const FontMapping& MapFace(const QString& original);

// A QFont for the style: mapped family, scaled point size, no hinting (so that text measures
// the same at every resolution).
QFont MapFont(const FontStyle& style);

// Measures in millimetres, resolution-independent. They need a QGuiApplication; without one
// they estimate from the point size.
double TextWidthMm(const FontStyle& style, const QString& text);
double LineSpacingMm(const FontStyle& style);
double AscentMm(const FontStyle& style);

} // namespace report
