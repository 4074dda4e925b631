/*
 * Converts text through the os code page functions and reports characters that have no byte. Whole
 * strings cross as UTF-16 units, while the checks go character by character over UCS-4.
 */
#include "platform/ui/UiText.h"

#include "platform/fw/Exception.h"
#include "platform/os/Cp874.h"

#include <QList>

namespace ui {

QString ToQString(std::string_view cp874) {
    const std::u16string wide = os::Cp874ToUtf16(cp874);
    // The explicit length keeps embedded zero characters, which a null-terminated copy would cut
    // at.
    return QString(reinterpret_cast<const QChar*>(wide.data()), static_cast<qsizetype>(wide.size()));
}

std::string ToCp874(const QString& text, bool* lossless) {
    return os::Utf16ToCp874(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())), lossless);
}

int CountNonCp874(const QString& text) {
    int bad = 0;
    const auto ucs4 = text.toUcs4();  // a surrogate pair is one character here
    for (uint ch : ucs4) {
        uint8_t byte = 0;
        if (!os::UnicodeToCp874(static_cast<char32_t>(ch), byte)) ++bad;
    }
    return bad;
}

bool IsCp874Text(const QString& text) { return CountNonCp874(text) == 0; }

// The text is searched only after a lossy conversion, to name the first offending character. Its
// code is padded to four digits: 0xE9 is reported as U+00E9.
std::string ToCp874Checked(const QString& text) {
    bool lossless = true;
    std::string bytes = ToCp874(text, &lossless);
    if (!lossless) {
        for (uint ch : text.toUcs4()) {
            uint8_t byte = 0;
            if (!os::UnicodeToCp874(static_cast<char32_t>(ch), byte)) {
                throw fw::EConvertError("The character U+" +
                                        QString::number(ch, 16).toUpper().rightJustified(4, '0').toStdString() +
                                        " cannot be stored as Thai text");
            }
        }
    }
    return bytes;
}

} // namespace ui
