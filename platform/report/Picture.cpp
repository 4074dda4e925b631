// Picture loading over Qt's image readers (JPEG through the jpeg plugin, BMP built in), with the
// format taken from the file's content, and names resolved through the tolerant path lookup.
#include "platform/report/Picture.h"

#include "platform/os/PathName.h"

#include <QImageReader>

namespace report {

QImage LoadPicture(const QString& storedPath, QString* error) {
    const std::string found = os::FindPathNoCase(storedPath.toStdString());
    if (found.empty()) {
        if (error) *error = QStringLiteral("Picture not found: ") + storedPath;
        return {};
    }
    QImageReader reader(QString::fromStdString(found));
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull() && error) *error = QStringLiteral("Cannot read picture ") + storedPath + QStringLiteral(": ") + reader.errorString();
    return image;
}

QStringList ListPictures(const QString& folder, const QString& extension) {
    QStringList out;
    for (const std::string& name : os::ListFilesByExtension(folder.toStdString(), extension.toStdString()))
        out << QString::fromStdString(name);
    return out;
}

} // namespace report
