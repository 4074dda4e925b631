#pragma once
// What a register does when the engine refuses a row operation (delete, edit, post) of one of
// its datasets: a question or a message by the engine's result code, and the outcome (retry or
// abort; some codes re-read the dataset first). Any other error, and any code without its own
// answer, shows the error's message. The outcome is abort unless the answer says retry.
#include "platform/fw/DB.h"

#include <QString>

namespace fw {
class TDataSet;
}

namespace rowerrors {

enum class TRowOp { Delete, Edit, Post };

// Answers one error: shows its dialog and returns the outcome; `dataSet` is refreshed where the
// code asks for it (may be null).
fw::TDataAction Handle(TRowOp op, const std::exception& error, fw::TDataSet* dataSet);

// Installs the three handlers on a dataset.
void Install(fw::TDataSet& dataSet);

} // namespace rowerrors
