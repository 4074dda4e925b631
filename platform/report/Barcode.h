#pragma once
// EAN-13 and Code 39 symbols: encoders with their check digits, and a painter that fits a symbol
// into a rectangle. Input that a symbology cannot carry gives an invalid symbol, which draws
// nothing.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace report {

enum class Symbology { Code39, Ean13 };

struct BarcodeSymbol {
    bool valid = false;
    QString error;                 // why the input was refused
    Symbology symbology = Symbology::Code39;
    QString data;                  // the characters encoded, check character included
    QString humanText;             // the line printed under the bars (EAN-13: the 13 digits)
    std::vector<bool> modules;     // one entry per module, true = bar; quiet zones not included
    std::vector<bool> guard;       // EAN-13: modules of the guard bars (drawn longer)
    int quietLeft = 0;             // quiet zones in modules
    int quietRight = 0;

    int TotalModules() const { return quietLeft + static_cast<int>(modules.size()) + quietRight; }
};

// The EAN-13 check digit of 12 digits (0-9), or -1 when the text is not 12 digits.
int Ean13CheckDigit(const QString& twelveDigits);
// 12 digits, or 13 of which the first 12 count: the 13-digit code with its computed check digit;
// empty for anything else (the product register's automatic 13th digit).
QString Ean13WithCheckDigit(const QString& code);

// 12 digits (the check digit is added) or 13 digits whose last is the right check digit.
// A 13-digit code with a wrong check digit is refused: a symbol that scans as another code than
// the product's would make the point of sale miss the product.
BarcodeSymbol EncodeEan13(const QString& code);

// The Code 39 check character (modulo 43) of valid Code 39 data; a null QChar when the data
// holds a character outside the set.
QChar Code39CheckChar(const QString& data);
// Code 39 (standard): digits, A-Z, space and - . $ / + %; lower-case letters are taken as upper
// case. `checkDigit` appends the modulo-43 check character.
BarcodeSymbol EncodeCode39(const QString& data, bool checkDigit);

BarcodeSymbol EncodeBarcode(Symbology symbology, const QString& code, bool checkDigit);

// Paints the symbol scaled to `rect` (device units): quiet zones included in the width, bars
// from the top, the human-readable line (when `showText`) below them. An invalid symbol paints
// nothing.
void PaintBarcode(QPainter& painter, const QRectF& rect, const BarcodeSymbol& symbol, bool showText,
                  const QColor& color = Qt::black);

} // namespace report
