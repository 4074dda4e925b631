#pragma once
// Units, fonts, colours and alignment shared by the report model, the page model and the painter.
// Every measure of a layout is in millimetres from the paper's top left corner or from a band's
// top left corner; the designer's screen pixels and the fonts' points convert here.
#include <QColor>
#include <QString>
#include <QtGlobal>

namespace report {

constexpr double kMmPerInch = 25.4;

// The layouts were designed on a 96-dpi screen: 25 pixels = 6.6 mm, 84 pixels = 22.2 mm.
constexpr double PxToMm(double px) { return px * kMmPerInch / 96.0; }
constexpr double PtToMm(double pt) { return pt * kMmPerInch / 72.0; }
constexpr double MmToPt(double mm) { return mm * 72.0 / kMmPerInch; }
constexpr double InchToMm(double in) { return in * kMmPerInch; }

struct RectMm {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

enum class Align { Left, Center, Right };

// A font as a layout names it: the face name the layout gives, mapped to an installed Thai family
// when measured or drawn (FontMap.h).
struct FontStyle {
    QString family = QStringLiteral("Tahoma");
    double pointSize = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// The framework's colour value $00BBGGRR: $FF0000 is blue, $00FFFF yellow.
inline QColor FromTColor(quint32 bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

} // namespace report
