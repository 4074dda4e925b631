/*
 * Gives the dataset layer its common vocabulary and its way of raising errors. A dataset's state
 * decides which record buffer is in use, and its changes travel as events from TDataSet::DataEvent
 * to the attached data sources. Record reads ask with a get mode and answer with a get result, by
 * which the buffer ring fills or stops. Errors are thrown with the texts below, while exceptions
 * that must not unwind go to one replaceable handler.
 */
#pragma once
// Shared types of the dataset framework: states, events, modes and the database error helpers.
#include "platform/fw/Classes.h"
#include "platform/fw/Exception.h"
#include "platform/fw/FieldType.h"
#include "platform/os/Format.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFields;
class TFieldDef;
class TFieldDefs;
class TIndexDef;
class TIndexDefs;
class TParam;
class TParams;

// TDataSet::StateRecordBuffer picks the buffer by this state: the calculation buffer for
// dsCalcFields and dsInternalCalc, the filter buffer for dsFilter, the key buffer for dsSetKey,
// and none for dsBrowse on an empty dataset.
enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

// The meaning of the number sent along depends on the event: deFieldChange carries a TField
// pointer, deDataSetScroll the count of rows scrolled. While controls are disabled data sources
// hear nothing; a layout change or a close is remembered and told as deLayoutChange only if the
// dataset was open at both ends.
enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange,
};

// Calculated and lookup fields bind to no definition: each gets field number -1 and DataSize() + 1
// bytes of the calculated area, so sizes 4 and 8 land at offsets 0 and 5, 14 bytes in all. The
// other kinds need a definition of the same name.
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TGetMode { gmCurrent, gmNext, gmPrior };
// TDataSet's buffer walks count only grOK as a record read; the other results end the walk alike.
enum TGetResult { grOK, grBOF, grEOF, grError };

// Bookmark flags of a record buffer: 0 current, 1 before the first, 2 after the last, 3 inserted.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

// Sets as bit masks.
using TResyncMode = uint8_t;
// With this bit Resync raises SRecordNotFound when the current record cannot be read; without it,
// the next and then the prior record are tried.
constexpr TResyncMode rmExact = 1;
// Asks Resync for (bufferCount - 1) / 2 records ahead of the current one, 4 for a ring of 10;
// otherwise the active row is kept where possible.
constexpr TResyncMode rmCenter = 2;

using TLocateOptions = uint8_t;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

using TFilterOptions = uint8_t;
constexpr TFilterOptions foCaseInsensitive = 1;
constexpr TFilterOptions foNoPartialCompare = 2;

using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes; empty means none.
using TBookmark = std::vector<uint8_t>;

// Wider than the edit modes, as calculating fields and filtering count as writing too; dsOldValue
// and dsCurValue are left out.
constexpr TDataSetState dsWriteModes[] = {dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
                                          dsNewValue, dsInternalCalc};
bool IsWriteMode(TDataSetState state);
bool IsEditMode(TDataSetState state); // dsEdit, dsInsert, dsSetKey

// The framework's DatabaseError: "Name: message" when the component has a name, else the
// message alone.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
// The arguments must match the placeholders of the format in number, order and kind.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<os::FormatArg> args,
                                   const TComponent* component = nullptr);

// Where exceptions of event handlers that must not unwind go (the application's default error
// report). The default writes the message to stderr and ignores EAbort.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
// Replaces the handler for the whole process; an empty function brings the default report back.
void SetApplicationExceptionHandler(TExceptionHandler handler);
// Returns normally unless the handler itself throws, so the caller carries on after the failed
// event.
void ApplicationHandleException(std::exception_ptr error);

// Error texts of the framework.
namespace msg {
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// Takes the field's display name, then the field's own type, then the definition's; BindFields
// raises it only when the two types do not share a record form.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// Four arguments in this order: the value, the field name, the lowest and the highest allowed
// value.
inline constexpr const char* SFieldRangeError = "%g is not a valid value for field '%s'. The allowed range is %g to %g";
inline constexpr const char* SFieldOutOfRange = "Value of field '%s' is out of range";
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s'";
inline constexpr const char* SDataSourceChange = "DataSource cannot be changed";
inline constexpr const char* SDuplicateName = "Duplicate name '%s' in %s";
inline constexpr const char* SNoDataSet = "No dataset association";
inline constexpr const char* SInvalidFieldKind = "Invalid FieldKind";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SNotABlob = "Field '%s' is not a BLOB";
} // namespace msg

// The framework's name of a field type ("String", "Integer", ...).
std::string FieldTypeName(TFieldType type);

} // namespace fw
