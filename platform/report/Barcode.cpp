/*
 * Turns a code into a row of bar and space modules and draws that row. Each encoder trims and
 * checks the text first and returns a refused symbol at the first failure; otherwise it fills
 * modules and guard to the same length and sets the quiet zones. PaintBarcode depends on this, as
 * it reads both vectors with one index and places EAN-13 digits from that symbol's fixed layout.
 * The symbol carries all state between the two steps.
 */
#include "platform/report/Barcode.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <array>

namespace report {

namespace {

// EAN-13 digit patterns, 7 modules each, most significant bit first: set A (odd parity),
// set B (even parity) and set C (right half).
constexpr std::array<const char*, 10> kEanA{"0001101", "0011001", "0010011", "0111101", "0100011",
                                            "0110001", "0101111", "0111011", "0110111", "0001011"};
constexpr std::array<const char*, 10> kEanB{"0100111", "0110011", "0011011", "0100001", "0011101",
                                            "0111001", "0000101", "0010001", "0001001", "0010111"};
constexpr std::array<const char*, 10> kEanC{"1110010", "1100110", "1101100", "1000010", "1011100",
                                            "1001110", "1010000", "1000100", "1001000", "1110100"};
// The first digit is carried by the A/B parities of the left half's six digits.
constexpr std::array<const char*, 10> kEanParity{"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                                 "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};

// Code 39: the 43 data characters in check-value order, then the start/stop character.
constexpr char kCode39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Nine elements each (bar, space, bar, ... bar); "1" is a wide element. Three of nine are wide.
constexpr std::array<const char*, 44> kCode39Patterns{
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000",
    "000100101", "100100100", "001100100", "100001001", "001001001", "101001000", "000011001",
    "100011000", "001011000", "000001101", "100001100", "001001100", "000011100", "100000011",
    "001000011", "101000010", "000010011", "100010010", "001010010", "000000111", "100000110",
    "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000",
    "011010000", "010000101", "110000100", "011000100", "010101000", "010100010", "010001010",
    "000101010", "010010100"};
constexpr int kCode39Wide = 3;  // modules of a wide element (narrow = 1)
constexpr int kCode39StartStop = 43;

bool AllDigits(const QString& s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !s.isEmpty();
}

// Blanks and control characters at both ends, as the framework's Trim.
QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

void Append(std::vector<bool>& modules, std::vector<bool>& guard, const char* bits, bool isGuard) {
    for (const char* p = bits; *p; ++p) {
        modules.push_back(*p == '1');
        guard.push_back(isGuard);
    }
}

int Code39Value(QChar c) {
    // Tested before the cast to char, which would cut U+0E41 down to 0x41 and take a Thai vowel
    // for an A.
    if (c.unicode() > 0x7F) return -1;
    char a = static_cast<char>(c.unicode());
    // Stops at 43, so the asterisk at index 43 is not found as data; it would otherwise put a
    // start/stop character in the middle of a symbol.
    for (int i = 0; i < 43; ++i)
        if (kCode39Chars[i] == a) return i;
    return -1;
}

BarcodeSymbol Refused(Symbology s, const QString& why) {
    BarcodeSymbol b;
    b.symbology = s;
    b.error = why;
    return b;
}

} // namespace

// Weights run 1, 3, 1, 3 from the left. For 123456789012 the sum is 92, so the digit is 10 - 2 =
// 8. The outer % 10 turns the 10 that a sum ending in 0 gives into 0. The text is not trimmed
// here.
int Ean13CheckDigit(const QString& twelveDigits) {
    if (twelveDigits.size() != 12 || !AllDigits(twelveDigits)) return -1;
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (twelveDigits[i].unicode() - '0') * (i % 2 == 0 ? 1 : 3);
    return (10 - sum % 10) % 10;
}

// A given 13th digit is ignored and recomputed, so 1234567890120 comes back as 1234567890128,
// while EncodeEan13 refuses it. Once length and digits are checked, Ean13CheckDigit cannot return
// -1 here.
QString Ean13WithCheckDigit(const QString& code) {
    QString c = TrimBlanks(code);
    if ((c.size() != 12 && c.size() != 13) || !AllDigits(c)) return {};
    QString stem = c.left(12);
    return stem + QChar('0' + Ean13CheckDigit(stem));
}

BarcodeSymbol EncodeEan13(const QString& code) {
    QString c = TrimBlanks(code);
    if (c.isEmpty()) return Refused(Symbology::Ean13, QStringLiteral("no code"));
    if (!AllDigits(c)) return Refused(Symbology::Ean13, QStringLiteral("EAN-13 takes digits only"));
    if (c.size() != 12 && c.size() != 13)
        return Refused(Symbology::Ean13, QStringLiteral("EAN-13 takes 12 or 13 digits"));
    int check = Ean13CheckDigit(c.left(12));
    if (c.size() == 13 && c[12].unicode() - '0' != check)
        return Refused(Symbology::Ean13, QStringLiteral("wrong EAN-13 check digit"));
    BarcodeSymbol b;
    b.symbology = Symbology::Ean13;
    b.data = c.left(12) + QChar('0' + check);
    b.humanText = b.data;
    // The first digit gets no bars of its own; it picks the sets for the next six. A leading 1
    // gives AABABB, so digits 2, 3 and 5 use set A and digits 4, 6 and 7 set B.
    const char* parity = kEanParity[static_cast<size_t>(b.data[0].unicode() - '0')];
    Append(b.modules, b.guard, "101", true);
    for (int i = 1; i <= 6; ++i) {
        size_t d = static_cast<size_t>(b.data[i].unicode() - '0');
        Append(b.modules, b.guard, parity[i - 1] == 'A' ? kEanA[d] : kEanB[d], false);
    }
    // Start 3, six digits 42, centre 5, six digits 42 and end 3 make 95 modules; with quiet zones
    // of 11 and 7 the symbol is 113 wide. PaintBarcode repeats these offsets when it places the
    // digits.
    Append(b.modules, b.guard, "01010", true);
    for (int i = 7; i <= 12; ++i)
        Append(b.modules, b.guard, kEanC[static_cast<size_t>(b.data[i].unicode() - '0')], false);
    Append(b.modules, b.guard, "101", true);
    b.quietLeft = 11;
    b.quietRight = 7;
    b.valid = true;
    return b;
}

// Values add up and wrap at 43: AB1 gives 10 + 11 + 1 = 22, which is M, and ZZ gives 70, which
// wraps to 27, R. Empty data would give 0, but EncodeCode39 refuses it before coming here.
QChar Code39CheckChar(const QString& data) {
    int sum = 0;
    for (QChar c : data) {
        int v = Code39Value(c);
        if (v < 0) return {};
        sum += v;
    }
    return QChar(QLatin1Char(kCode39Chars[sum % 43]));
}

BarcodeSymbol EncodeCode39(const QString& data, bool checkDigit) {
    QString text = TrimBlanks(data);
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    if (text.isEmpty()) return Refused(Symbology::Code39, QStringLiteral("no code"));
    // Checked over the whole text before any module is written, because appendChar uses the value
    // as an array index without a range test and Code39CheckChar would give a null character.
    for (QChar c : text)
        if (Code39Value(c) < 0)
            return Refused(Symbology::Code39, QStringLiteral("character outside Code 39: ") + c);
    BarcodeSymbol b;
    b.symbology = Symbology::Code39;
    b.data = text;
    if (checkDigit) b.data += Code39CheckChar(text);
    b.humanText = b.data;
    // Even elements are bars and odd ones spaces. Six narrow and three wide elements make 15
    // modules per character. With the check character, AB becomes start, A, B, L, stop: five times
    // 15 plus four gaps, 79 modules.
    auto appendChar = [&b](int value) {
        const char* p = kCode39Patterns[static_cast<size_t>(value)];
        for (int e = 0; e < 9; ++e) {
            bool bar = e % 2 == 0;
            int width = p[e] == '1' ? kCode39Wide : 1;
            for (int m = 0; m < width; ++m) b.modules.push_back(bar);
        }
    };
    appendChar(kCode39StartStop);
    for (QChar c : b.data) {
        b.modules.push_back(false);  // gap between characters
        appendChar(Code39Value(c));
    }
    b.modules.push_back(false);
    appendChar(kCode39StartStop);
    b.guard.assign(b.modules.size(), false);
    b.quietLeft = b.quietRight = 10;
    b.valid = true;
    return b;
}

BarcodeSymbol EncodeBarcode(Symbology symbology, const QString& code, bool checkDigit) {
    return symbology == Symbology::Ean13 ? EncodeEan13(code) : EncodeCode39(code, checkDigit);
}

void PaintBarcode(QPainter& painter, const QRectF& rect, const BarcodeSymbol& symbol, bool showText,
                  const QColor& color) {
    if (!symbol.valid || rect.width() <= 0 || rect.height() <= 0) return;
    const double mw = rect.width() / symbol.TotalModules();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);

    QFont font(QStringLiteral("Tlwg Mono"));
    font.setHintingPreference(QFont::PreferNoHinting);
    double textHeight = 0;
    double capHeight = 0;
    if (showText) {
        // Digits about seven modules high, as the symbology's printed line.
        double px = symbol.symbology == Symbology::Ean13 ? mw * 9.5 : std::min(rect.height() * 0.22, mw * 14);
        font.setPixelSize(std::max(1, static_cast<int>(px)));
        font.setBold(true);
        QFontMetricsF fm(font, painter.device());
        capHeight = fm.capHeight();
        textHeight = capHeight + mw * 2;
        // When the line would take over 40 percent of the height it is dropped, and the bars then
        // use the full rectangle.
        if (textHeight > rect.height() * 0.4) showText = false;
    }
    const double barsBottom = rect.bottom() - (showText ? textHeight : 0);
    const double guardBottom = showText ? std::min(rect.bottom(), barsBottom + mw * 5) : barsBottom;

    const double x0 = rect.left() + symbol.quietLeft * mw;
    const size_t n = symbol.modules.size();
    for (size_t i = 0; i < n;) {
        if (!symbol.modules[i]) {
            ++i;
            continue;
        }
        // A run of touching bar modules is filled as one rectangle, since separate fills could
        // leave hairline gaps where module edges round. It breaks where the guard flag changes, as
        // the two kinds may end at different heights.
        size_t j = i;
        while (j < n && symbol.modules[j] && symbol.guard[j] == symbol.guard[i]) ++j;
        double bottom = symbol.guard[i] ? guardBottom : barsBottom;
        painter.fillRect(QRectF(x0 + static_cast<double>(i) * mw, rect.top(), static_cast<double>(j - i) * mw,
                                bottom - rect.top()),
                         color);
        i = j;
    }

    if (showText) {
        painter.setFont(font);
        painter.setPen(color);
        // The text block is the cap height plus two modules: one stays free under the baseline,
        // one between digits and bars.
        const double baseline = rect.bottom() - mw;
        QFontMetricsF fm(font, painter.device());
        auto drawCentred = [&](const QString& s, double left, double width) {
            double w = fm.horizontalAdvance(s);
            painter.drawText(QPointF(left + (width - w) / 2, baseline), s);
        };
        if (symbol.symbology == Symbology::Ean13) {
            const QString& d = symbol.humanText;
            double w0 = fm.horizontalAdvance(d.left(1));
            painter.drawText(QPointF(x0 - mw - w0, baseline), d.left(1));
            for (int k = 0; k < 6; ++k) {
                drawCentred(d.mid(1 + k, 1), x0 + (3 + 7 * k) * mw, 7 * mw);
                drawCentred(d.mid(7 + k, 1), x0 + (3 + 42 + 5 + 7 * k) * mw, 7 * mw);
            }
        } else {
            drawCentred(symbol.humanText, rect.left(), rect.width());
        }
    }
    painter.restore();
}

} // namespace report
