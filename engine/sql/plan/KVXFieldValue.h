#pragma once
// Values in and out of the fields of the tables SQL writes and reads: the target of an INSERT or
// UPDATE, the result tables of a plan, the table a SELECT ... INTO makes. A record buffer holds
// a BLOB, graphic or memo field as a reference into the storage of its own table (pages of a
// file, a temporary stream, a handle of a memory table); the reference means nothing to any
// other table. So such a field's value is read as its bytes and written as bytes, through the
// cursor's BLOB stream of the field, and a table a row is copied into stores a copy of its own.
//
// Invariants:
// - A BLOB-family field (BLOB, GRAPHIC, MEMO, FORMATTEDMEMO, WIDEMEMO) is never read or written
//   by its record bytes here: its value is the field's content (null when it has none).
// - A value a field refuses (an integer outside the column's range when ranges are checked, bytes
//   longer than a BYTES column) fails before the record buffer changes, with an engine error
//   that names the column.
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <string>

// An integer outside the range of its column.
constexpr int32_t kKVXErrFieldValueRange = 30530;
// A BLOB field the cursor does not show, or whose stream it cannot open.
constexpr int32_t kKVXErrFieldBlobAccess = 30531;
// A byte string longer than its BYTES or VARBYTES column.
constexpr int32_t kKVXErrFieldBytesSize = 30532;

// Field `fieldNo` of the cursor's current record (table numbering: FieldDefs; else the shown
// fields). A BLOB-family field gives a value of its base type holding its bytes (null when empty);
// every other field gives what TKVXCursor::GetFieldValue gives.
void KVXReadFieldValue(TKVXCursor& cursor, TKVXVariant& value, int32_t fieldNo, bool tableNumbering);
// Test switch: every field that is not of the BLOB family is read through the cursor's
// GetFieldValue, as before the read took the field found here, which tests compare against.
inline bool KVXReadFieldsThroughCursor = false;

// Writes `value` into table field `fieldNo` of the cursor's current record, which the cursor is
// inserting (`inserting`) or editing. Null clears the field. A BLOB-family field takes the value's
// bytes through its stream: a byte value (BLOB, memo, BYTES) as it is, a text its characters
// (without a terminator), any other value its text form. A BYTES or VARBYTES field takes the
// same bytes in its record layout. With `checkRange` an integer column refuses a number outside
// its range instead of storing it cut to the column's width. Every other value goes to
// TKVXCursor::SetFieldValue.
void KVXAssignFieldValue(TKVXCursor& cursor, TKVXVariant& value, int32_t fieldNo, bool inserting, bool checkRange);

// Writes `value` into table field `fieldNo` (whose definition is `field`, of the cursor's own
// FieldDefs) of the cursor's current record exactly as KVXAssignFieldValue does where the value
// is present, of the field's own stored type and fits it, the field being of neither the BLOB
// family nor a byte string: its bytes copied, after the range check `checkRange` asks for. The
// value itself is only read. False, with nothing checked or changed, for any other value or
// field, which is then for KVXAssignFieldValue to write.
bool KVXWriteValueAsItIs(TKVXCursor& cursor, const TKVXVariant& value, const TKVXFieldDef& field, int32_t fieldNo,
                         bool checkRange);

// Test switch: every value goes to the field through TKVXCursor::SetTableFieldValue, also one of
// the field's own type that fits it (which is otherwise copied into the record here, as the
// cursor would copy it), which tests compare against.
inline bool KVXWriteFieldsThroughCursor = false;

// Test switch: the range check converts every value to a large integer, whole-number types too
// (which it otherwise reads straight from their bytes).
inline bool KVXRangeCheckByConversion = false;
