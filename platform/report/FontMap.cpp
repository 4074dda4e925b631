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

QFont MeasureFont(const FontSpec& spec) {
    QFont f = MapFont(spec);
    f.setPixelSize(kMeasurePixels);
    return f;
}

// Millimetres per measured pixel at the spec's drawn size.
double MmPerMeasurePixel(const FontSpec& spec) {
    return PtToMm(spec.pointSize * MapFace(spec.family).scale) / kMeasurePixels;
}

} // namespace

std::span<const FontMapping> FontTable() { return kTable; }

const FontMapping& MapFace(const QString& original) {
    QString name = original.trimmed();
    for (const FontMapping& m : kTable)
        if (name.compare(QLatin1String(m.original), Qt::CaseInsensitive) == 0) return m;
    return kFallback;
}

QFont MapFont(const FontSpec& spec) {
    const FontMapping& m = MapFace(spec.family);
    QFont f(QString::fromLatin1(m.family));
    f.setPointSizeF(spec.pointSize > 0 ? spec.pointSize * m.scale : 1);
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    f.setUnderline(spec.underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

double TextWidthMm(const FontSpec& spec, const QString& text) {
    if (!HaveGui()) return text.size() * PtToMm(spec.pointSize) * 0.45;
    QFontMetricsF m(MeasureFont(spec));
    return m.horizontalAdvance(text) * MmPerMeasurePixel(spec);
}

double LineSpacingMm(const FontSpec& spec) {
    if (!HaveGui()) return PtToMm(spec.pointSize) * 1.15;
    QFontMetricsF m(MeasureFont(spec));
    return m.lineSpacing() * MmPerMeasurePixel(spec);
}

double AscentMm(const FontSpec& spec) {
    if (!HaveGui()) return PtToMm(spec.pointSize) * 0.85;
    QFontMetricsF m(MeasureFont(spec));
    return m.ascent() * MmPerMeasurePixel(spec);
}

} // namespace report
