// The shared document-screen services and texts. See DocServices.h and DocTexts.h.
#include "app/documents/DocServices.h"

#include "app/documents/DocNumbering.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace docs {
namespace text {

// Puts the document store's numbering and saving in front of the user: the store works out the
// outcome, and the code here asks, shows messages and reports back. Both number paths hand
// AskFirstRunningNumber to the store as a callback, so the box opens only when the head has no
// number yet, and CheckFirstDocNo filters what was typed. Failures come back as a status or as an
// exception, each with its own message. The settings copy and the header state marks stand apart
// from that path.
QString FirstNumberCaption() { return QString::fromUtf8("กำหนดเลขที่ใบสำคัญครั้งแรก"); }
QString FirstNumberPrompt() { return QString::fromUtf8("เลขจำนวน 6 หลัก เช่น 001007 ค่าโดยปริยาย 000001"); }
QString FirstNumberDefault() { return QStringLiteral("000001"); }
QString FirstNumberNotNumeric() { return QString::fromUtf8("ต้องเป็นตัวเลข จำนวน 6 หลัก ยกเลิกแล้วเริ่มต้นใหม่ นะ."); }
QString FirstNumberNotSixDigits() { return QString::fromUtf8("ไม่ครบ 6 หลัก ยกเลิกแล้วเริ่มต้นใหม่ นะ."); }
QString NumberFailed() {
    return QString::fromUtf8(" ยังไม่สามารถกำหนดเลขที่ใบสำคัญตอนนี้ได้ ... รอสักครู่ และดำเนินการใหม่อีกครั้ง");
}
QString SaveLocked() {
    return QString::fromUtf8(
        "ยังไม่สามารถบันทึกได้ตอนนี้ USER อื่น กำลัง  LOCK  ข้อมูลอยู่ รอสักครู่.  แล้วลองใหม่อีกครั้ง ... ");
}
QString WriteCancelled() {
    return QString::fromUtf8("ไม่สามารถบันทึกข้อมูลได้ได้ ข้อมูลถูกยกเลิก...  ต้องทำรายการนี้ใหม่อีกครั้ง ... ");
}
QString CustomerColumn() { return QString::fromUtf8("ลูกค้า"); }
QString SupplierColumn() { return QString::fromUtf8("ผู้ขาย"); }

} // namespace text

// The two tests are independent, so one answer can bring up both messages: "12a" and an empty
// answer fail both, while "1007" is all digits and shows only the length message. Numbers are
// later sorted as text, which matches numeric order only while the running part has a fixed width.
bool CheckFirstDocNo(const QString& answer) {
    bool digits = !answer.isEmpty();
    // Compares against '0' to '9' directly, so digits of other scripts, Thai ones included, are
    // refused and the accepted text is plain ASCII.
    for (QChar c : answer)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) digits = false;
    if (!digits) ui::Dialogs().ShowMessage(text::FirstNumberNotNumeric());
    if (answer.size() != kRunningDigits) ui::Dialogs().ShowMessage(text::FirstNumberNotSixDigits());
    return digits && answer.size() == kRunningDigits;
}

std::optional<std::string> AskFirstRunningNumber() {
    for (;;) {
        // Set inside the loop, so after a refused answer the box offers the default again and not
        // the rejected text.
        QString answer = text::FirstNumberDefault();
        if (!ui::Dialogs().InputQuery(text::FirstNumberCaption(), text::FirstNumberPrompt(), answer))
            return std::nullopt;
        if (CheckFirstDocNo(answer)) return answer.toStdString();
    }
}

TNextNumber NextDocNo(TDocStore& store, const std::string& head) {
    TNextNumber number = store.NextDocNo(head, AskFirstRunningNumber);
    // Cancelled shows nothing, since the user chose it; only Failed needs explaining.
    if (number.Status == TNumberStatus::Failed) ui::Dialogs().ShowMessage(text::NumberFailed());
    return number;
}

bool SaveNewHeader(TDocStore& store, THeaderRow& row, const std::string& head) {
    TNumberStatus status = TNumberStatus::Failed;
    try {
        status = store.SaveNewHeader(row, head, AskFirstRunningNumber);
    } catch (const std::exception&) {
        // Any exception from the store ends here, not just a lock. A duplicate number arrives only
        // after the store has used up its attempts.
        ui::Dialogs().ShowMessage(text::SaveLocked());
        return false;
    }
    if (status == TNumberStatus::Failed) ui::Dialogs().ShowMessage(text::NumberFailed());
    return status == TNumberStatus::Allocated;
}

TDocSettings ReadDocSettings(TKVXDatabase& database) {
    // Query3 of the screens.
    TKVXQuery query3;
    query3.SetDatabaseName(database.DatabaseName());
    query3.SetSQLText(sql::kSettings);
    query3.Open();
    TDocSettings s;
    // With no settings row, every field keeps the default of TDocSettings. With several rows only
    // the first one is read.
    if (!query3.IsEmpty()) {
        // A column the table does not have gives an empty string instead of a null dereference.
        // Inside this block the name hides the namespace text.
        auto text = [&query3](const char* column) {
            fw::TField* f = query3.FindField(column);
            return f ? f->AsString() : std::string();
        };
        s.Prefix1 = text("Prefix1");
        s.Prefix2 = text("Prefix2");
        s.Prefix3 = text("Prefix3");
        s.Prefix4 = text("Prefix4");
        s.Prefix9 = text("Prefix9");
        s.Line5 = text("Line5");
        s.View1 = text("View1");
        s.TypeVat = text("Type_Vat");
        s.AutoMix = text("Auto_Mix");
        s.OfNo = text("Of_No");
    }
    query3.Close();
    return s;
}

QString HeaderStateText(THeaderState state) {
    switch (state) {
    case THeaderState::Normal: return QStringLiteral("normal");
    case THeaderState::Add: return QStringLiteral("add");
    case THeaderState::Edit: return QStringLiteral("edit");
    }
    // Reached only by a value outside the three enumerators, for example one made by a cast; the
    // result is then an empty string.
    return {};
}

QColor HeaderStateColour(THeaderState state) {
    switch (state) {
    case THeaderState::Normal: return QColor(Qt::yellow);
    case THeaderState::Add: return QColor(Qt::blue);
    case THeaderState::Edit: return QColor(Qt::green);
    }
    return {};
}

} // namespace docs
