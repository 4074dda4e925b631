#pragma once
// The point of sale's print dispatch: the layout that LINE6 names (a sale layout, or one of the
// two slips for "4" and "5"), previewed for VIEW1 "0", printed for "1", and nothing otherwise.
// The print request (number, mode, copy kind, cash) is already set in the program state.
#include <QString>

#include <optional>

class QWidget;

namespace pos {

struct TPosPrintJob;

// What LINE6 selects: a sale layout's name, "tPos_Slip_Detail" or "tPos_Slip_Sum"; empty for a
// value that prints nothing.
QString PosLayoutName(const QString& line6, int mode);

// Creates the layout of the job and previews or prints it; the layout frees itself. False when
// the settings select nothing.
bool StartPosPrint(const TPosPrintJob& job, QWidget* parent = nullptr);

} // namespace pos
