#pragma once
// What the header boxes and the line panel of a document screen hold while a document is
// entered, and the texts the entry shows. The logic keeps these as the user typed them (the form
// copies each box into them before an action), so that every check of the entry runs on the
// typed text and a refused entry writes nothing.
#include <QString>

#include <array>

namespace docs {

// The header boxes: date, credit term, salesperson, reference, bill discount, party code, and the
// due date shown.
struct THeaderBoxes {
    QString Date, DueDate, Term, Salesperson, Ref, Discount, PartyCode;
};

// What a line is: a product looked up in the register, or a typed line without a product.
enum class TLineKind { Product, FreeText };

// The line panel's boxes.
struct TLineBoxes {
    QString Code, Name, Stock, Qty, Unit, Price, Discount, Serial, Detail2, Warranty, PictureName;
};

// The result of Enter in the party code box.
enum class TPartyLookup { Ignored, OpenFindPage, NotFound, Found };

// The sixteen credit terms the save accepts, exactly as written.
const std::array<QString, 16>& CreditTerms();

namespace text {
QString PartyNotFound();      // "ไม่พบ รหัสลูกค้านี้.."
QString BadDate();            // "ข้อมูล วันที่ ไม่ถูกต้อง ..."
QString BadTermEmpty();       // "ข้อมูล กำหนดชำระเงิน ไม่ถูกต้อง ..."
QString BadSalesperson();     // "ข้อมูล พนักงาน ไม่ถูกต้อง ..."
QString BadTerm();            // "กำหนดชำระ ไม่ถูกต้อง ไม่สามารถบันทึกได้"
QString NoParty();            // "ขาดรายละเอียดลูกค้า ไม่สามรถบันทึกได้ "
QString SavedNotFound();      // "ไม่พบข้อมูล"
QString DeleteAsk();
QString DeleteHasLines();     // "มีข้อมูลรายละเอียดอยู่ ต้องลบข้อมูลออกก่อน..."
QString DeleteConfirm();      // "ยืนยันการลบใบสำคัญ .. "
QString ProductNotFound();    // " ไม่พบรายการนี้ .."
QString NotEnoughStock();     // "จำนวนไม่พอ..."
QString LineDeleteAsk();      // "ต้องการลบข้อมูลนี้ ?"
} // namespace text

} // namespace docs
