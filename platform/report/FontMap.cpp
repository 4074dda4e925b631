#include "platform/report/FontMap.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <array>

namespace report {

namespace {

// The UPC faces' rows are about 1.15 em high; each stand-in's scale brings its line spacing to
// that (Norasi 1.70 em, Laksaman 1.72, Kinnari 1.78, Loma 1.59, Garuda 1.88).
constexpr std::array<FontMapping, 31> kTable{{
    // The report faces of the layouts: text, numbers, tax-rate figure.
    {"EucrosiaUPC", "Norasi", 0.68},
    {"CordiaUPC", "Loma", 0.72},
    {"JasmineUPC", "Kinnari", 0.65},
    {"AngsanaUPC", "Laksaman", 0.67},
    {"Angsana New", "Laksaman", 0.67},
    {"Cordia New", "Loma", 0.72},
    {"BrowalliaUPC", "Garuda", 0.61},
    {"Browallia New", "Garuda", 0.61},
    {"FreesiaUPC", "Norasi", 0.68},
    {"IrisUPC", "Norasi", 0.68},
    {"KodchiangUPC", "Kinnari", 0.65},
    {"LilyUPC", "Norasi", 0.68},
    {"DilleniaUPC", "Norasi", 0.68},
    // Screen and Latin faces.
    {"Tahoma", "Loma", 1.0},
    {"MS Sans Serif", "Garuda", 1.0},
    {"Microsoft Sans Serif", "Garuda", 1.0},
    {"Arial", "Loma", 1.0},
    {"Times New Roman", "Norasi", 1.0},
    {"Courier New", "Tlwg Mono", 1.0},
    // The Thai families themselves, as they stand.
    {"Garuda", "Garuda", 1.0},
    {"Kinnari", "Kinnari", 1.0},
    {"Laksaman", "Laksaman", 1.0},
    {"Loma", "Loma", 1.0},
    {"Norasi", "Norasi", 1.0},
    {"Purisa", "Purisa", 1.0},
    {"Sawasdee", "Sawasdee", 1.0},
    {"Tlwg Mono", "Tlwg Mono", 1.0},
    {"Tlwg Typist", "Tlwg Typist", 1.0},
    {"Tlwg Typo", "Tlwg Typo", 1.0},
    {"Umpush", "Umpush", 1.0},
    {"Waree", "Waree", 1.0},
}};

constexpr FontMapping kFallback{"", "Loma", 1.0};

// Measures at this pixel size are scaled linearly to the requested size.
constexpr int kMeasurePixels = 1000;

bool HaveGui() { return QGuiApplication::instance() != nullptr; }

QFont MeasureFont(const FontStyle& style) {
    QFont f = MapFont(style);
    f.setPixelSize(kMeasurePixels);
    return f;
}

// Millimetres per measured pixel at the style's drawn size.
double MmPerMeasurePixel(const FontStyle& style) {
    return PtToMm(style.pointSize * MapFace(style.family).scale) / kMeasurePixels;
}

} // namespace

std::span<const FontMapping> FontTable() { return kTable; }

const FontMapping& MapFace(const QString& original) {
    QString name = original.trimmed();
    for (const FontMapping& m : kTable)
        if (name.compare(QLatin1String(m.original), Qt::CaseInsensitive) == 0) return m;
    return kFallback;
}

QFont MapFont(const FontStyle& style) {
    const FontMapping& m = MapFace(style.family);
    QFont f(QString::fromLatin1(m.family));
    f.setPointSizeF(style.pointSize > 0 ? style.pointSize * m.scale : 1);
    f.setBold(style.bold);
    f.setItalic(style.italic);
    f.setUnderline(style.underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

double TextWidthMm(const FontStyle& style, const QString& text) {
    if (!HaveGui()) return text.size() * PtToMm(style.pointSize) * 0.45;
    QFontMetricsF m(MeasureFont(style));
    return m.horizontalAdvance(text) * MmPerMeasurePixel(style);
}

double LineSpacingMm(const FontStyle& style) {
    if (!HaveGui()) return PtToMm(style.pointSize) * 1.15;
    QFontMetricsF m(MeasureFont(style));
    return m.lineSpacing() * MmPerMeasurePixel(style);
}

double AscentMm(const FontStyle& style) {
    if (!HaveGui()) return PtToMm(style.pointSize) * 0.85;
    QFontMetricsF m(MeasureFont(style));
    return m.ascent() * MmPerMeasurePixel(style);
}

} // namespace report
