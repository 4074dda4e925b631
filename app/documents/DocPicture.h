#pragma once
// The product picture a document line panel shows: the file a product row names, read only from
// the data folder's "picture" folder (a name with a folder part, or a link leading out of the
// folder, finds nothing), matched in any letter case; when it cannot be read, the folder's
// "temp.jpg" stands in and the panel notes "ไม่พบรูป ...".
#include <QImage>
#include <QString>

namespace docs {

struct TLinePicture {
    QImage Image;  // null when neither the picture nor the placeholder can be read
    QString Note;  // empty, or "ไม่พบรูป ..." when the named picture is missing
};

// The picture of a product's stored picture name under the data folder (ending with "/").
// An empty name gives no picture and no note.
TLinePicture LoadLinePicture(const QString& appPath, const QString& name);

} // namespace docs
