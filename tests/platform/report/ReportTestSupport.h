#pragma once
// Shared by the report tests: the Qt application, tools on the path and small helpers.
#include "platform/report/DataSet.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace reporttest {

// The QApplication the report library needs (fonts, widgets); made once, offscreen.
void EnsureGui();

// The full path of a program, or empty when it is not installed.
QString FindTool(const QString& name);
// Runs a program and returns its standard output; `ok` is false when it failed to run.
QByteArray RunTool(const QString& program, const QStringList& args, bool* ok = nullptr);

inline report::FieldValue T(const QString& s) { return report::FieldValue::Text(s); }
inline report::FieldValue N(double v) { return report::FieldValue::Number(v); }

// Pixels darker than mid-grey inside a rectangle given in millimetres of an image rendered at `dpi`.
int DarkPixels(const QImage& image, double dpi, double leftMm, double topMm, double widthMm, double heightMm);

} // namespace reporttest
