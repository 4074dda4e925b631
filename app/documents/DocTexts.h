#pragma once
// The messages and captions the document screens share, exactly as the screens show them
// (blanks and spelling kept).
#include <QString>

namespace docs::text {

// The first running number of a head.
QString FirstNumberCaption();  // "กำหนดเลขที่ใบสำคัญครั้งแรก"
QString FirstNumberPrompt();
QString FirstNumberDefault();  // "000001"
QString FirstNumberNotNumeric();
QString FirstNumberNotSixDigits();
// No number could be given.
QString NumberFailed();
// A header or line write the engine refused.
QString SaveLocked();
// A line delete or a repricing the engine refused (rolled back).
QString WriteCancelled();
// The find page's party column.
QString CustomerColumn();  // "ลูกค้า"
QString SupplierColumn();  // "ผู้ขาย"

} // namespace docs::text
