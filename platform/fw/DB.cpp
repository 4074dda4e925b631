/*
 * Answers questions about dataset states, raises database errors and routes exceptions that must
 * not unwind. Formatted errors are built first and then thrown by the plain error function, so
 * both name the component alike. The exception handler is one slot shared by the whole process,
 * consulted at each report.
 */
#include "platform/fw/DB.h"

#include "platform/os/Format.h"

#include <cstdio>

namespace fw {

bool IsWriteMode(TDataSetState state) {
    for (TDataSetState s : dsWriteModes)
        if (s == state) return true;
    return false;
}

bool IsEditMode(TDataSetState state) { return state == dsEdit || state == dsInsert || state == dsSetKey; }

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component != nullptr && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<os::FormatArg> args,
                      const TComponent* component) {
    DatabaseError(os::Format(format, args), component);
}

namespace {
// The slot is a function-local static, built at first use, so setting a handler during static
// initialisation works whatever the order of the files.
TExceptionHandler& HandlerSlot() {
    static TExceptionHandler handler;
    return handler;
}
} // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) { HandlerSlot() = std::move(handler); }

void ApplicationHandleException(std::exception_ptr error) {
    if (HandlerSlot()) {
        HandlerSlot()(error);
        return;
    }
    try {
        // Rethrown only to sort it by type; every branch swallows it, so the default report
        // returns normally.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
    }
}

std::string FieldTypeName(TFieldType type) {
    // Indexed by the numeric value of TFieldType, so the order here must follow that enum.
    static constexpr const char* names[kFieldTypeCount] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
        "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
        "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    int k = static_cast<int>(type);
    return k >= 0 && k < kFieldTypeCount ? names[k] : "Unknown";
}

} // namespace fw
