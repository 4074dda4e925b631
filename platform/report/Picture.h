#pragma once
// Pictures the screens and layouts show: the product pictures, the business picture and the logo,
// found by the names the settings and the product rows store (written with "\" or "/", in any
// letter case) and read as JPEG or BMP whatever their extension says. A missing or unreadable
// picture is a null image: callers show or print without it, never fail.
#include <QImage>
#include <QString>
#include <QStringList>

namespace report {

// The picture at a stored name (UTF-8 file names); a null image when there is none or it cannot
// be read. `error` receives why.
QImage LoadPicture(const QString& storedPath, QString* error = nullptr);

// The picture files of a folder with the extension (without the dot) in any letter case, sorted
// by name; names only. Empty when the folder is missing.
QStringList ListPictures(const QString& folder, const QString& extension = QStringLiteral("jpg"));

} // namespace report
