#pragma once
// The services every document screen shares (the general screen, the assorted sale, the credit
// note, the consignment slip and the point of sale), built once over the document model: the
// dialog that asks a head's first running number, the settings copies a screen reads when it
// first activates, and the header states with their colour marks.
#include "app/documents/DocKind.h"
#include "app/documents/DocStore.h"

#include <QColor>
#include <QString>

#include <optional>
#include <string>

class TKVXDatabase;

namespace docs {

// Checks a typed first running number, showing the two warnings a screen shows: "must be a
// number" when it is not all digits, then "not six digits" when its length is not six. True
// when it is six digits.
bool CheckFirstDocNo(const QString& answer);

// Asks for a head's first running number with the input box ("000001" offered) until six digits
// are given; empty when the user cancels (the save then stops, nothing written).
std::optional<std::string> AskFirstRunningNumber();

// The number for a new header of the head, as a screen's save asks for it: a first number is
// asked with AskFirstRunningNumber; a failure shows the allocation message.
TNextNumber NextDocNo(TDocStore& store, const std::string& head);

// A new header's first save with the messages of a screen: the number (NextDocNo) and the
// insert, taking the next number when another workstation stored this one first. False when
// nothing was written: cancelled, no number (message shown), or the engine refused the insert
// (the lock message shown; the user may save again).
bool SaveNewHeader(TDocStore& store, THeaderRow& row, const std::string& head);

// Reads the settings row's copies through the window's own component ("select * from veltasys").
TDocSettings ReadDocSettings(TKVXDatabase& database);

// The header (and line) entry state of a document screen.
enum class THeaderState { Normal, Add, Edit };
// "normal", "add", "edit".
QString HeaderStateText(THeaderState state);
// The state's colour mark: yellow browsing, blue adding, green editing.
QColor HeaderStateColour(THeaderState state);

} // namespace docs
