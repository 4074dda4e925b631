#pragma once
// The result tables a session keeps between statements. A SELECT writes its rows into a table of
// "TEMP" made for it; creating that table (definitions, managers, a cursor opened on it) and
// deleting it cost more than a short statement's own work. When the statement is done with its
// table, the session keeps the table, emptied, with its cursor open, and the next statement whose
// result has the very same fields takes it instead of creating one.
//
// Invariants:
// - A kept table shows no rows: it is emptied when kept, and nothing else can reach it (only
//   its own cursor is open on it, and no statement or dataset holds that cursor any more).
// - Only a table whose cursor is as its operator left it can be kept: no index (stored or
//   temporary), no filter, range, distinct count or filter callback, no BLOB stream open, no
//   lock held, the definitions unchanged. Any other goes as before (closed and deleted).
// - A table taken again is as Create leaves a new one: the cursor before its first row with a
//   fresh filter bitmap, the shown fields the table's own, the record sizes the table's, no
//   result of an earlier operation, the record buffers cleared. One exception: a table whose
//   last reader was shown a projection of its fields (copies of fields of a table with no BLOB
//   or byte-string field) may show it still, for the taker shows the fields it wants (its own
//   projection, or the table's own) before anyone reads them and writes the rows by table
//   field number meanwhile; making the same projection again is then a check.
// - A renewed table shows its own fields, always.
// - The tables go (closed and deleted) when the session disconnects, before it leaves its
//   database; at most Limit are kept, the least recently kept going first.
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/storage/dbdata/KVXSectionLock.h"
#include "engine/storage/tables/KVXBaseDefs.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class TKVXBaseSession;
class TKVXTemporaryTableData;

class TKVXResultTables {
public:
    static constexpr size_t Limit = 16;

    explicit TKVXResultTables(TKVXBaseSession& session) : session_(session) {}
    ~TKVXResultTables();
    TKVXResultTables(const TKVXResultTables&) = delete;
    TKVXResultTables& operator=(const TKVXResultTables&) = delete;

    // A kept table of exactly these fields (name, type and size each, in order) made with this
    // temporary-files setting, made as new (see above); nil when none is kept.
    std::unique_ptr<TKVXPlanTable> Take(const TKVXFieldDefs& fields, bool disableTempFiles);
    // The same for the fields a table of this shape is made of.
    std::unique_ptr<TKVXPlanTable> Take(const TKVXResultShape& shape, bool disableTempFiles);
    // Keeps a result table of this session's cursor when it can be kept (see above), emptied;
    // otherwise, or when emptying it fails, it goes. Never raises.
    void Give(std::unique_ptr<TKVXPlanTable> table) noexcept;
    // A result table of this session's cursor that its plan takes again for the next run, not
    // through the list: when it can be kept (see above) and is of this shape and temporary-files
    // setting, emptied and made as new, true; otherwise false with `table` nil (given as Give
    // takes a table, or gone when emptying or making it new failed). Never raises. A renewed
    // table's fields are the shape's and its shown fields are those fields in every part (name,
    // types, sizes, place in the record, table field number): the plan may rely on that.
    // `shapeStamp` (0: none) names the shape for good (see TKVXPlanContext::RenewResultTable): a
    // table found of the stamped shape under the definitions proof it still holds is not compared
    // with the shape again (its shown fields are, whatever may have touched them).
    bool Renew(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape, bool disableTempFiles,
               uint64_t shapeStamp = 0) noexcept;
    // Every kept table goes. Never raises.
    void Clear() noexcept;
    size_t Count() const;

    // Gives the table to the result tables of its cursor's session when that is a connected
    // local session; otherwise the table goes. Never raises.
    static void GiveToSession(std::unique_ptr<TKVXPlanTable> table) noexcept;
    // Renew on the result tables of the table's cursor's session when that is a connected local
    // session; otherwise the table goes and the answer is false. Never raises.
    static bool RenewInSession(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                               bool disableTempFiles, uint64_t shapeStamp = 0) noexcept;
    // Renewals that took the stamped shape's answer from the proof instead of comparing (tests).
    static inline int64_t ShapeAnswersKept = 0;
    // Test switch: every table taken again shows its own fields, as before a projection its last
    // reader was shown could stay for the taker (the path that one is compared with).
    static inline bool ShowOwnFieldsAtTake = false;
    // Tables taken again that still showed their last reader's projection (tests).
    static inline int64_t ProjectionsLeftAtTake = 0;
    // Renewals that took the shown fields as the table's own under the generations a renewal
    // before noted, instead of comparing them (tests; the comparison is made every time where
    // TKVXTemporaryTableData::CompareDefinitionsAtRenewal is set).
    static inline int64_t ShownProofsTaken = 0;
    // Test switch: every renewal goes the general way (the keepability checks, the shape, the
    // emptying and the making as new, each on its own), also where the proof and the stamp an
    // earlier renewal noted hold (the path the proven renewal is compared with).
    static inline bool RenewStepByStep = false;
    // Renewals that went the proven way in one pass (tests).
    static inline int64_t ProvenRenewals = 0;
    // Test switch: false has every proven renewal check its cursor in every part, also where the
    // cursor's change mark stands where the last renewal noted it (the path the note is compared
    // with; see TKVXCursor::Touch).
    static inline bool RenewOnUntouchedNote = true;
    // Proven renewals that took the cursor's part from the note (tests).
    static inline int64_t UntouchedRenewals = 0;
    // Test switch: true has every renewal that takes the cursor's part from the note check that
    // part too, and what the note lets it leave as it is, counting in UntouchedNotesWrong those
    // where any of it differs (a change that did not move the mark).
    // The same for the table's part taken from the table's change count (RenewOnUnchangedTable).
    static inline bool CheckUntouchedNotes = false;
    static inline int64_t UntouchedNotesWrong = 0;
    // Test switch: false has every renewal that takes the cursor's part from the note check the
    // table's part (its field manager and generation, its cursors, indexes and constraints, how
    // it holds its records) also where the table's change count stands where the renewal before
    // noted it (the path the count is compared with; see TKVXTableData::Changes).
    static inline bool RenewOnUnchangedTable = true;
    // Renewals that took the table's part from the count too (tests).
    static inline int64_t UnchangedTableRenewals = 0;

private:
    // The most recently kept table whose fields fit, made as new.
    template <class Fits> std::unique_ptr<TKVXPlanTable> TakeFirst(bool disableTempFiles, const Fits& fits);
    // A table taken out of the list made as new; nil where it cannot be.
    std::unique_ptr<TKVXPlanTable> MakeAsNew(std::unique_ptr<TKVXPlanTable> table, bool disableTempFiles);
    // `asTable`, where given, tells also whether the cursor's field definitions and constraints
    // are the table's own part for part (what a load would find, see NoteDefinitionsProven).
    // `data`, where given, gets the table's data when the answer is true.
    bool Keepable(TKVXPlanTable& table, bool* asTable = nullptr, TKVXTemporaryTableData** data = nullptr) const;
    // Renew's body, inline where a kept plan's statement renews its result (RenewInSession).
    [[gnu::always_inline]] inline bool RenewHere(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                                 bool disableTempFiles, uint64_t shapeStamp) noexcept;
    // Renew's way where RenewProven's does not hold: the keepability checks, the shape, the
    // emptying and the making as new, each on its own. Out of line: the statement's common case,
    // inline, stays small enough for the helpers of its own checks to be inlined in it.
    [[gnu::noinline]] bool RenewGeneral(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                        bool disableTempFiles, uint64_t shapeStamp) noexcept;
    // Renew's way where the table is as a renewal under the proof it still holds, with the shape
    // stamped, left it to its reader: every keepability check in one pass, then emptied and made
    // as new as Renew would, `renewed` Renew's answer. False, nothing done, wherever any part
    // differs (Renew then goes the general way).
    // (Inline in Renew's body, its one caller, which runs it at every statement of a kept plan.)
    [[gnu::always_inline]] inline bool RenewProven(std::unique_ptr<TKVXPlanTable>& table, bool disableTempFiles,
                                                   uint64_t shapeStamp, bool& renewed);

    TKVXBaseSession& session_;
    // Entered at every statement: the engine's section, which costs no library call uncontended.
    mutable TKVXSectionLock lock_;
    // Most recently kept last.
    std::vector<std::unique_ptr<TKVXPlanTable>> tables_;
};
