// The registers' answers to refused row operations. See RowErrors.h.
#include "app/shell/RowErrors.h"

#include "engine/storage/tables/KVXCursorResult.h"
#include "platform/fw/DataSet.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace rowerrors {

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

enum class TAnswer { Question, Refresh, RefreshRetry, Plain };

struct TRule {
    TRowOp op;
    int code;
    const char* text;
    TAnswer answer;
};

// Rules are found by operation and code together, since one code gets a different text for each
// operation: -13 asks about deleting again, editing again or posting again. A pair without a row,
// such as Post with -12, ends in the plain error message.
const TRule kRules[] = {
    {TRowOp::Delete, -13, "Table locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", TAnswer::Question},
    {TRowOp::Delete, -12, "Record locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", TAnswer::Question},
    {TRowOp::Delete, -7, "Record ที่ต้องการลบ ได้ถูกลบไปแล้วโดยผู้ใช้คนอื่น .ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน .", TAnswer::Refresh},
    {TRowOp::Delete, -5, "Record ที่จะลบถูกเปลี่ยนแปลง แก้ไข โดยผู้ใช้คนอื่น.  ลองอีกครั้ง .", TAnswer::Refresh},
    {TRowOp::Edit, -13, "Table locked. ต้องการลองใหม่อีกครั้งหรือไม่ ?", TAnswer::Question},
    {TRowOp::Edit, -12, "Record locked ต้องการลองใหม่อีกครั้งหรือไม่ ?", TAnswer::Question},
    {TRowOp::Edit, -6, "Record ถูกลบ โดยผู้ใช้คนอื่น . ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน", TAnswer::RefreshRetry},
    {TRowOp::Edit, -4, "Record  modified โดยผู้ใช้คนอื่น . ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน", TAnswer::RefreshRetry},
    {TRowOp::Post, -13, "The table is locked. Do you want to try to post this record again?", TAnswer::Question},
};

} // namespace

// Only an engine error carries a code to look up; for any other exception the cast gives null and
// control goes straight to the final message and abort.
fw::TDataAction Handle(TRowOp op, const std::exception& error, fw::TDataSet* dataSet) {
    const auto* engine = dynamic_cast<const EKVXEngineError*>(&error);
    if (engine) {
        // Tested before the table because the message is built from the engine's own text, which a
        // fixed rule text could not carry.
        if (op == TRowOp::Post && engine->ErrorCode == kcrException) {
            ui::Dialogs().Error(ui::ToQString(engine->ErrorText) +
                                QStringLiteral(". Please change the record to make the constraint satisfied ") +
                                QStringLiteral("and re-post the record."));
            return fw::daAbort;
        }
        for (const TRule& r : kRules) {
            if (r.op != op || r.code != engine->ErrorCode) continue;
            switch (r.answer) {
            case TAnswer::Question:
                return ui::Dialogs().Show(ui::TDlgKind::Warning, QString(), Utf8(r.text), ui::TDlgButtons::YesNo) ==
                               ui::TDlgAnswer::Yes
                           ? fw::daRetry
                           : fw::daAbort;
            case TAnswer::Refresh:
            case TAnswer::RefreshRetry:
                ui::Dialogs().Warning(Utf8(r.text));
                // The refresh follows the message and is skipped for a null or closed dataset. A
                // delete refused with -7 then aborts, as the row is already gone, while an edit
                // refused with -6 or -4 retries on the data just read again.
                if (dataSet && dataSet->Active()) dataSet->Refresh();
                return r.answer == TAnswer::Refresh ? fw::daAbort : fw::daRetry;
            // This break leaves the switch, not the loop; with no further match, control reaches
            // the general message below.
            case TAnswer::Plain:
                break;
            }
        }
    }
    ui::Dialogs().Error(ui::ToQString(error.what()));
    return fw::daAbort;
}

// The handlers capture only the operation, by value, and receive the dataset as an argument at
// call time, so nothing in them refers to this function's locals. Installing replaces handlers set
// earlier for the three events.
void Install(fw::TDataSet& dataSet) {
    auto handler = [](TRowOp op) {
        return [op](fw::TDataSet* ds, fw::EDatabaseError& error, fw::TDataAction& action) {
            // Set first so that the outcome is already abort if Handle throws, for instance from
            // its refresh.
            action = fw::daAbort;
            action = Handle(op, error, ds);
        };
    };
    dataSet.OnDeleteError = handler(TRowOp::Delete);
    dataSet.OnEditError = handler(TRowOp::Edit);
    dataSet.OnPostError = handler(TRowOp::Post);
}

} // namespace rowerrors
