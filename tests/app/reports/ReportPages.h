#pragma once
// What the report tests read of prepared pages and keep of them: the texts of named items, and a
// page saved as a picture under build/png/reports for a person to look at.
#include "platform/report/PageModel.h"
#include "platform/report/Render.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace reporttest {

// The text of a named item on a page ("<absent>" when the page does not show it).
inline QString TextOf(const report::Page& page, const char* name) {
    const report::PageItem* item = page.Find(QString::fromLatin1(name));
    return item ? item->text : QStringLiteral("<absent>");
}
// The texts of every item of that name on a page (one per detail row), top to bottom.
inline QStringList TextsOf(const report::Page& page, const char* name) {
    QStringList out;
    for (const report::PageItem& item : page.items)
        if (item.name == QString::fromLatin1(name)) out << item.text;
    return out;
}

// build/png/reports/<name>.png, the folder made when missing.
inline QString PngPath(const char* name) {
    QDir().mkpath(QStringLiteral(QUOR_PNG_DIR));
    return QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png");
}
// Saves the first of the pages (there must be one) as <name>.png.
inline void SaveFirstPagePng(const report::PageModel& pages, const char* name) {
    ASSERT_GT(pages.PageCount(), 0);
    QString error;
    ASSERT_TRUE(report::WritePng(pages, 0, PngPath(name), 100, &error)) << error.toStdString();
}

} // namespace reporttest
