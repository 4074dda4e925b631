// The product picture of a line panel. See DocPicture.h.
#include "app/documents/DocPicture.h"

#include "platform/os/PathName.h"
#include "platform/report/Picture.h"

#include <QFileInfo>

namespace docs {
namespace {

// Loads a product picture by name from one folder, falling back to a placeholder. A name passes
// through three gates in FromFolder: it must be a single path component, it must match a file in
// any letter case, and its resolved location must lie under the resolved folder. A failure at any
// gate yields a null image, which LoadLinePicture takes as the signal to use the placeholder.
bool IsPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32) return false;
    return true;
}

QImage FromFolder(const QString& folder, const QString& name) {
    if (!IsPlainName(name)) return {};
    const std::string match = os::FindPathNoCase((folder + name).toStdString());
    if (match.empty()) return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString path = QFileInfo(QString::fromStdString(match)).canonicalFilePath();
    // The added slash stops a sibling such as picture2 from matching the prefix picture.
    if (root.isEmpty() || !path.startsWith(root + QLatin1Char('/'))) return {};
    return report::LoadPicture(path);
}

} // namespace

TLinePicture LoadLinePicture(const QString& appPath, const QString& name) {
    TLinePicture p;
    if (name.isEmpty()) return p;
    const QString folder = appPath + QStringLiteral("picture/");
    p.Image = FromFolder(folder, name);
    if (p.Image.isNull()) {
        // The note stays even when the placeholder loads, so the panel still reports the missing
        // picture.
        p.Note = QString::fromUtf8("ไม่พบรูป ...");
        p.Image = FromFolder(folder, QStringLiteral("temp.jpg"));
    }
    return p;
}

} // namespace docs
