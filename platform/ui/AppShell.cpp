// The screen cursor over Qt's override cursor (one level, owned here), and help pages through
// QDesktopServices or the opener a test installs.
#include "platform/ui/AppShell.h"

#include "platform/os/PathName.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>

namespace ui {

namespace {

TCursor& Current() {
    static TCursor cursor = TCursor::crDefault;
    return cursor;
}

TUrlOpener& Opener() {
    static TUrlOpener opener;
    return opener;
}

} // namespace

// The early return keeps Qt's override stack at one level at most: a second hourglass would push
// another override that a single restore could not remove.
void SetScreenCursor(TCursor cursor) {
    if (cursor == Current()) return;
    Current() = cursor;
    if (cursor == TCursor::crHourGlass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

TCursor ScreenCursor() { return Current(); }

// Scopes may nest: an inner one saves the hourglass and puts it back, which changes nothing, and
// the outermost brings the default back.
THourGlass::THourGlass() : previous_(Current()) { SetScreenCursor(TCursor::crHourGlass); }

THourGlass::~THourGlass() { SetScreenCursor(previous_); }

bool OpenHelpPage(const QString& page) {
    std::string path = os::NormalizeSeparators(page.toStdString());
    if (path.empty()) return false;
    if (path.front() != '/') path = os::JoinPath(QDir::currentPath().toStdString(), path);
    // When the lookup finds nothing, the path as built is used, so the opener is still asked.
    const std::string found = os::FindPathNoCase(path);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(found.empty() ? path : found));
    return Opener() ? Opener()(url) : QDesktopServices::openUrl(url);
}

bool OpenUrl(const QUrl& url) { return Opener() ? Opener()(url) : QDesktopServices::openUrl(url); }

// Affects both OpenHelpPage and OpenUrl, which test the stored function on each call.
void SetUrlOpener(TUrlOpener opener) { Opener() = std::move(opener); }

} // namespace ui
