#pragma once
// Services of the desktop around the windows: the hourglass cursor while long work runs, and
// help pages opened with the desktop's viewer.
#include <QString>
#include <QUrl>

#include <functional>

namespace ui {

// The screen's cursor, as the program sets it: the hourglass while it works, the default after.
enum class TCursor { crDefault, crHourGlass };
// Sets the screen's cursor; setting the one shown changes nothing.
void SetScreenCursor(TCursor cursor);
TCursor ScreenCursor();

// The hourglass for the life of the scope, the cursor before it coming back also when the work
// raises.
class THourGlass {
public:
    THourGlass();
    ~THourGlass();
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    TCursor previous_;
};

// Opens a help page with the desktop's viewer. A relative name ("paper\paper_long_6.html") is
// taken from the working folder; either separator and any letter case are accepted. Whether the
// viewer showed it is the desktop's matter: the answer only tells whether it was asked to.
bool OpenHelpPage(const QString& page);

// Opens a web page (or any URL) with the desktop's handler, through the same opener.
bool OpenUrl(const QUrl& url);

// Replaces the desktop's opener (tests record the pages asked for); null: the desktop again.
using TUrlOpener = std::function<bool(const QUrl& url)>;
void SetUrlOpener(TUrlOpener opener);

} // namespace ui
