/*
 * Gives the report tests their Qt application, access to command-line tools and a way to measure
 * ink in rendered pages.
 */
#include "ReportTestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

// Under the leak sanitizer: fontconfig keeps its font cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace reporttest {

void EnsureGui() {
    // Qt allows one application object per process, so later calls do nothing.
    if (QCoreApplication::instance()) return;
    // QApplication reads the platform when it is built, so this must come first; a platform
    // already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "test_report";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends, as the program's own application object does.
    new QApplication(argc, argv);
}

QString FindTool(const QString& name) { return QStandardPaths::findExecutable(name); }

QByteArray RunTool(const QString& program, const QStringList& args, bool* ok) {
    QProcess p;
    p.start(program, args);
    // A program that cannot start, crashes or runs past 60 seconds is not fine. The exit code is
    // not looked at.
    bool fine = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (ok) *ok = fine;
    return p.readAllStandardOutput();
}

int DarkPixels(const QImage& image, double dpi, double leftMm, double topMm, double widthMm, double heightMm) {
    const double dpm = dpi / 25.4;
    // Edges are rounded outwards and clamped to the image; a rectangle wholly outside counts 0.
    int x0 = std::max(0, static_cast<int>(std::floor(leftMm * dpm)));
    int y0 = std::max(0, static_cast<int>(std::floor(topMm * dpm)));
    int x1 = std::min(image.width(), static_cast<int>(std::ceil((leftMm + widthMm) * dpm)));
    int y1 = std::min(image.height(), static_cast<int>(std::ceil((topMm + heightMm) * dpm)));
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (qGray(image.pixel(x, y)) < 128) ++n;
    return n;
}

} // namespace reporttest
