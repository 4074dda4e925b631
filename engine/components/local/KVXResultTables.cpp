// The result tables a session keeps between statements (see KVXResultTables.h).
#include "engine/components/local/KVXResultTables.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/plan/KVXShownFields.h"
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/SameBytes.h"

#include <cstring>
#include <optional>
#include <typeinfo>

namespace {

[[gnu::always_inline]] inline TKVXTemporaryTableData* TemporaryTableOf(TKVXLocalCursor& cursor) {
    // An exact type test (the class has no kinds of its own): cheaper than a cast at every statement.
    return cursor.TableOpen && cursor.Temporary && cursor.TableData &&
                   typeid(*cursor.TableData) == typeid(TKVXTemporaryTableData)
               ? static_cast<TKVXTemporaryTableData*>(cursor.TableData)
               : nullptr;
}

// The cursor's own part of a table that can be kept (see the invariants): no index chosen or
// copied, no constraint copied, no filter, range, distinct count or filter callback (a restricted
// cursor's tests take in its second filter and callback too), no BLOB stream, no lock, no deferred
// commit, not exclusive, both record buffers there.
[[gnu::always_inline]] inline bool CursorKeepable(const TKVXLocalCursor& cursor) {
    return cursor.IndexDefs && cursor.IndexDefs->Count() == 0 && cursor.IndexId == -1 && cursor.IndexName.empty() &&
           (!cursor.ConstraintDefs || cursor.ConstraintDefs->Count() == 0) && !cursor.CursorIsRestricted() &&
           cursor.BlobStreams.empty() && !cursor.HoldsEditLocks() && !cursor.TableLockHeld && !cursor.DeferredCommit &&
           !cursor.Exclusive && cursor.CurrentRecord && cursor.OldRecord;
}

// The table's own part of a proven renewal, asked under the table's lock: the proof's field
// manager and generation stand, `cursor` is the only cursor open on the table, and the table has
// no index (stored or open) and no constraint.
[[gnu::always_inline]] inline bool TableAsProven(const TKVXTemporaryTableData& data,
                                                 const TKVXTemporaryTableData::TDefinitionsProof& proof,
                                                 const TKVXCursor& cursor) {
    const void* manager = data.FieldManager.get();
    const TKVXBaseIndexManager* indexes = data.IndexManager.get();
    const TKVXBaseConstraintManager* constraints = data.ConstraintManager.get();
    return manager && proof.Manager == manager && proof.Generation == data.FieldsGeneration() && indexes &&
           data.OpenCursors.size() == 1 && data.OpenCursors.front() == &cursor && indexes->IndexDefs.Count() == 0 &&
           indexes->OpenIndexes.empty() && (!constraints || constraints->ConstraintDefs.Count() == 0);
}

// The cursor's range, walks, bitmap and last result as a making as new leaves them (see
// MakeTableAsNew), `data` its table.
bool WalksAsNew(const TKVXLocalCursor& cursor, const TKVXTemporaryTableData& data) {
    const TKVXRecordBitmap* bitmap = cursor.FilterBitmap.get();
    return !cursor.RangeStart && !cursor.RangeEnd && !cursor.RangeStartExclusive && !cursor.RangeEndExclusive &&
           cursor.RangeStartFieldCount == 0 && cursor.RangeEndFieldCount == 0 && cursor.SearchKeyFieldCount == 0 &&
           !cursor.FilterWalk.Filter && !cursor.FilterWalk.SecondFilter && cursor.FilterWalk.IndexId == -1 &&
           !cursor.FilterWalk.Valid && !cursor.RangeWalk && !cursor.SearchResume && bitmap &&
           bitmap->TableData == &data &&
           bitmap->Bits.BitCount() == 0 && !bitmap->Complete && !bitmap->IndexPositionMode && bitmap->Stamp == -1 &&
           cursor.LastResult == 0 && cursor.ResultMessage.empty();
}

// Everything a proven renewal's notes stand for holds, as the way without them finds it: the
// cursor's note (TKVXCursor::NoteUntouched), and where `unchanged`, the table's
// (TDefinitionsProof::TableChanges).
[[gnu::noinline]] bool NotesHold(TKVXPlanTable& table, TKVXLocalCursor& cursor, TKVXTemporaryTableData& data,
                                 bool unchanged) {
    const TKVXTemporaryTableData::TDefinitionsProof& proof = data.DefinitionsProof;
    const std::string& database = table.DatabaseName();
    return CursorKeepable(cursor) && WalksAsNew(cursor, data) && proof.Cursor == &cursor &&
           proof.Fields == cursor.FieldDefs.get() && proof.FieldsGeneration == cursor.FieldDefs.Generation() &&
           table.DropOnClose && !table.InMemory() && database == "TEMP" && typeid(cursor) == typeid(TKVXLocalCursor) &&
           TemporaryTableOf(cursor) == &data &&
           (!unchanged || (TableAsProven(data, proof, cursor) && data.HoldsRecordsAlone()));
}

// The fields are the same one by one in what a table is made of: name, type and size.
bool SameFields(const TKVXFieldDefs& a, const TKVXFieldDefs& b) {
    if (a.Count() != b.Count()) return false;
    for (int32_t i = 0; i < a.Count(); ++i) {
        const TKVXFieldDef* x = a.Items(i);
        const TKVXFieldDef* y = b.Items(i);
        if (x->FieldType != y->FieldType || x->Size != y->Size || !fw::SameBytes(x->Name, y->Name)) return false;
    }
    return true;
}

// The fields are what a table of the shape is made of, one by one.
bool OfShape(const TKVXFieldDefs& fields, const TKVXResultShape& shape) {
    if (fields.Count() != static_cast<int32_t>(shape.size())) return false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TKVXFieldDef* x = fields.Items(i);
        const TKVXResultField& y = shape[static_cast<size_t>(i)];
        if (x->FieldType != y.FieldType || x->Size != y.Size || !fw::SameBytes(x->Name, y.Name)) return false;
    }
    return true;
}

// A table taken out of the list (or renewed) made as new, `data` its cursor's table; nil where
// it cannot be (see TKVXResultTables::MakeAsNew).
// `proof`, where given, holds for the table's cursor (the renewal just checked it): its record
// sizes are the ones the table's definitions give, and it notes the generations under which the
// shown fields were last found the table's own (then not compared again while both stand).
// `taken`: taken out of the list, whose taker shows the fields it wants before they are read
// (see TKVXResultTables::Take); else renewed, showing its own fields.
std::unique_ptr<TKVXPlanTable> MakeTableAsNew(std::unique_ptr<TKVXPlanTable> table, bool disableTempFiles,
                                              TKVXTemporaryTableData& data,
                                              TKVXTemporaryTableData::TDefinitionsProof* proof = nullptr,
                                              bool taken = false);
// MakeTableAsNew's work on a table the caller keeps: false, with nothing changed, where the table
// cannot be made as new (the caller lets it go).
// `lockHeld`: the caller holds the table's lock already.
bool MakeAsNewInPlace(TKVXPlanTable& table, bool disableTempFiles, TKVXTemporaryTableData& data,
                      TKVXTemporaryTableData::TDefinitionsProof* proof, bool taken, bool lockHeld = false);
// MakeAsNewInPlace's body, inline where a kept plan's statement renews its result (RenewProven).
// `untouched`: the cursor's mark stands where the renewal before this one, which made the table as
// new, noted it: its range, search and filter walks, bitmap and last result are as that renewal
// left them (only the calls that move the mark change them) and are not set again.
[[gnu::always_inline]] inline bool MakeAsNewInPlaceHere(TKVXPlanTable& table, bool disableTempFiles,
                                                        TKVXTemporaryTableData& data,
                                                        TKVXTemporaryTableData::TDefinitionsProof* proof, bool taken,
                                                        bool lockHeld, bool untouched = false);

} // namespace

TKVXResultTables::~TKVXResultTables() { Clear(); }

bool TKVXResultTables::Keepable(TKVXPlanTable& table, bool* asTable, TKVXTemporaryTableData** dataOut) const {
    if (asTable) *asTable = false;
    if (dataOut) *dataOut = nullptr;
    TKVXCursor& any = table.Cursor();
    // The exact type first: cheaper than a cast at every statement.
    auto* cursor = typeid(any) == typeid(TKVXLocalCursor) ? static_cast<TKVXLocalCursor*>(&any)
                                                          : dynamic_cast<TKVXLocalCursor*>(&any);
    if (!cursor || !table.DropOnClose || table.InMemory() || table.DatabaseName() != "TEMP" ||
        cursor->Session != &session_)
        return false;
    TKVXTemporaryTableData* data = TemporaryTableOf(*cursor);
    if (!data || !data->FieldManager || !data->IndexManager) return false;
    TKVXTableDataLock lock(*data);
    const bool alone = data->OpenCursors.size() == 1 && data->OpenCursors.front() == cursor;
    const bool noIndex = data->IndexManager->IndexDefs.Count() == 0 && data->IndexManager->OpenIndexes.empty() &&
                         cursor->IndexDefs && cursor->IndexDefs->Count() == 0 && cursor->IndexId == -1 &&
                         cursor->IndexName.empty();
    const bool noConstraint = (!data->ConstraintManager || data->ConstraintManager->ConstraintDefs.Count() == 0) &&
                              (!cursor->ConstraintDefs || cursor->ConstraintDefs->Count() == 0);
    const bool plain = !cursor->CursorIsRestricted() && !cursor->SecondFilterExpression && !cursor->FilterCallback &&
                       cursor->BlobStreams.empty() && !cursor->HoldsEditLocks() && !cursor->TableLockHeld &&
                       !cursor->DeferredCommit && !cursor->Exclusive && cursor->CurrentRecord && cursor->OldRecord;
    if (!(alone && noIndex && noConstraint && plain && cursor->FieldDefs)) return false;
    if (dataOut) *dataOut = data;
    const TKVXFieldDefs& own = *cursor->FieldDefs;
    const TKVXFieldDefs& fields = data->FieldManager->FieldDefs;
    // Equal in every part answers the renewal's question and the reader's load's at once (the
    // parts compared below are among them). A renewal of the same cursor, list, manager and
    // generation proved it already (see TKVXTemporaryTableData::DefinitionsProof).
    if (asTable && !TKVXLocalCursor::ReloadProvenDefinitions) {
        TKVXTemporaryTableData::TDefinitionsProof& proof = data->DefinitionsProof;
        const void* manager = data->FieldManager.get();
        if (!TKVXTemporaryTableData::CompareDefinitionsAtRenewal && proof.Cursor == cursor && proof.Fields == &own &&
            proof.FieldsGeneration == cursor->FieldDefs.Generation() && proof.Manager == manager &&
            proof.Generation == data->FieldsGeneration()) {
            ++TKVXTemporaryTableData::DefinitionsProofsTaken;
            *asTable = true;
            return true;
        }
        proof = {};
        if (KVXSameFieldDefinitions(own, fields)) {
            // Worked out as TKVXTableData::RecordSizes does.
            proof = {cursor,
                     &own,
                     cursor->FieldDefs.Generation(),
                     manager,
                     data->FieldsGeneration(),
                     0,
                     data->RecordSize(),
                     fields.Count() > 0 ? fields.Items(0)->MemOffset : 0};
            *asTable = true;
            return true;
        }
    }
    if (!SameFields(own, fields)) {
        if (dataOut) *dataOut = nullptr;
        return false;
    }
    // The record place and the stored kind too: the table is filled through these copies.
    for (int32_t i = 0; i < own.Count(); ++i)
        if (own.Items(i)->MemOffset != fields.Items(i)->MemOffset || own.Items(i)->BaseType != fields.Items(i)->BaseType ||
            own.Items(i)->MemDataSize != fields.Items(i)->MemDataSize) {
            if (dataOut) *dataOut = nullptr;
            return false;
        }
    return true;
}

std::unique_ptr<TKVXPlanTable> TKVXResultTables::Take(const TKVXFieldDefs& fields, bool disableTempFiles) {
    return TakeFirst(disableTempFiles, [&fields](const TKVXFieldDefs& kept) { return SameFields(kept, fields); });
}

std::unique_ptr<TKVXPlanTable> TKVXResultTables::Take(const TKVXResultShape& shape, bool disableTempFiles) {
    return TakeFirst(disableTempFiles, [&shape](const TKVXFieldDefs& kept) { return OfShape(kept, shape); });
}

template <class Fits>
std::unique_ptr<TKVXPlanTable> TKVXResultTables::TakeFirst(bool disableTempFiles, const Fits& fits) {
    std::unique_ptr<TKVXPlanTable> table;
    {
        std::lock_guard<TKVXSectionLock> guard(lock_);
        for (size_t i = tables_.size(); i-- > 0;) {
            TKVXCursor& cursor = tables_[i]->Cursor();
            if (cursor.DisableTempFiles != disableTempFiles || !fits(*cursor.FieldDefs)) continue;
            table = std::move(tables_[i]);
            tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return table ? MakeAsNew(std::move(table), disableTempFiles) : nullptr;
}

std::unique_ptr<TKVXPlanTable> TKVXResultTables::MakeAsNew(std::unique_ptr<TKVXPlanTable> table,
                                                           bool disableTempFiles) {
    auto& cursor = static_cast<TKVXLocalCursor&>(table->Cursor());
    return MakeTableAsNew(std::move(table), disableTempFiles, *TemporaryTableOf(cursor), nullptr, true);
}

namespace {

std::unique_ptr<TKVXPlanTable> MakeTableAsNew(std::unique_ptr<TKVXPlanTable> table, bool disableTempFiles,
                                              TKVXTemporaryTableData& data,
                                              TKVXTemporaryTableData::TDefinitionsProof* proof, bool taken) {
    // Taken out of the list or renewed the general way: a later renewal proves it again before
    // it notes it.
    table->Cursor().Touch();
    if (!MakeAsNewInPlace(*table, disableTempFiles, data, proof, taken)) return nullptr;
    return table;
}

bool MakeAsNewInPlace(TKVXPlanTable& table, bool disableTempFiles, TKVXTemporaryTableData& data,
                      TKVXTemporaryTableData::TDefinitionsProof* proof, bool taken, bool lockHeld) {
    return MakeAsNewInPlaceHere(table, disableTempFiles, data, proof, taken, lockHeld);
}
inline bool MakeAsNewInPlaceHere(TKVXPlanTable& tableRef, bool disableTempFiles, TKVXTemporaryTableData& data,
                                 TKVXTemporaryTableData::TDefinitionsProof* proof, bool taken, bool lockHeld,
                                 bool untouched) {
    TKVXPlanTable* const table = &tableRef;
    auto& cursor = static_cast<TKVXLocalCursor&>(table->Cursor());
    // Noted again only where the caller has just proven it (Renew).
    cursor.ForgetProvenDefinitions();
    // Made the same way as when it was created: records in memory or spilling to a file.
    if (data.TempsInMemory != (disableTempFiles || KVXTempFilesDisabled())) [[unlikely]] return false;
    // The section is entered again at the cost of a count, which a caller holding it saves.
    std::optional<TKVXTableDataLock> lock;
    if (!lockHeld) lock.emplace(data);
    // Read once: the cursor's stores below could be the switch's as far as the compiler knows.
    const bool asBefore = TKVXAO::ResultWorkAsBefore;
    // What an open sets, and what a fresh cursor has not set yet.
    cursor.Bof = true;
    cursor.Eof = false;
    cursor.CurrentRecordId = KVXRecordId();
    if (cursor.PositionCache) cursor.PositionCache->Clear();
    // Left as the renewal before made them where nothing moved the mark since.
    if (!untouched || asBefore) {
        // No range; the walks and the bitmap a cancelled range resets are made as new below.
        if (asBefore) {
            cursor.CancelRange();
        } else {
            cursor.RangeStart = nullptr;
            cursor.RangeEnd = nullptr;
        }
        cursor.RangeStartExclusive = false;
        cursor.RangeEndExclusive = false;
        cursor.RangeStartFieldCount = 0;
        cursor.RangeEndFieldCount = 0;
        cursor.SearchKeyFieldCount = 0;
        cursor.FilterWalk = {};
        // Mostly there is neither: the reset's call is left out then.
        if (cursor.RangeWalk) cursor.RangeWalk.reset();
        if (cursor.SearchResume) cursor.SearchResume.reset();
        if (cursor.FilterBitmap && cursor.FilterBitmap->TableData == &data && !asBefore) {
            // The bitmap it has, made as a new one is: empty, incomplete, by record number, unstamped.
            TKVXRecordBitmap& bitmap = *cursor.FilterBitmap;
            // One that holds no bit has nothing to free (most result tables are only appended to
            // and read in order, which sets none).
            if (bitmap.Bits.BitCount() == 0)
                bitmap.Complete = false;
            else
                bitmap.RecordBitmapReset();
            bitmap.IndexPositionMode = false;
            bitmap.Stamp = -1;
        } else {
            cursor.FilterBitmap = std::make_unique<TKVXRecordBitmap>(&data);
        }
        cursor.LastResult = 0;
        cursor.ResultMessage.clear();
    }
    cursor.ReadOnly = false;
    cursor.KeepVisibleFields = false;
    // Proven at an earlier renewal of these very lists (every change of either moves its
    // generation on), or found now.
    const bool shownProven = proof && proof->ShownGeneration != 0 && cursor.VisibleFieldDefs &&
                             proof->ShownGeneration == cursor.VisibleFieldDefs.Generation() &&
                             proof->FieldsGeneration == cursor.FieldDefs.Generation();
    if (shownProven) {
        // The generations noted are the ones standing: nothing to note again.
        ++TKVXResultTables::ShownProofsTaken;
    } else {
        bool asLoaded = true;
        if (!KVXShownAsLoaded(cursor)) {
            // A projection of its fields that the last reader was shown stays for the taker, which
            // shows the same one again at little cost, or makes what it shows (see Take).
            if (taken && !TKVXResultTables::ShowOwnFieldsAtTake && !asBefore && KVXShowsTableFields(cursor)) {
                ++TKVXResultTables::ProjectionsLeftAtTake;
                asLoaded = false;
            } else {
                KVXShowFieldsAsLoaded(cursor);
            }
        }
        if (proof)
            proof->ShownGeneration = asLoaded && proof->FieldsGeneration == cursor.FieldDefs.Generation()
                                         ? cursor.VisibleFieldDefs.Generation()
                                         : 0;
    }
    // A dataset that read the result added its own area to the record size.
    if (proof)
        cursor.SetRecordSizes(proof->RecordSize, proof->FirstFieldOffset);
    else
        data.RecordSizes(&cursor);
    std::memset(cursor.CurrentRecord, 0, static_cast<size_t>(cursor.RecordBufferSize));
    std::memset(cursor.OldRecord, 0, static_cast<size_t>(cursor.RecordBufferSize));
    table->Restart();
    return true;
}

} // namespace

void TKVXResultTables::Give(std::unique_ptr<TKVXPlanTable> table) noexcept {
    if (!table) return;
    std::unique_ptr<TKVXPlanTable> gone;
    try {
        if (Keepable(*table)) {
            auto& cursor = static_cast<TKVXLocalCursor&>(table->Cursor());
            // Kept for any taker: what a renewal noted of it goes.
            cursor.Touch();
            TemporaryTableOf(cursor)->EmptyTable(&cursor);
            std::lock_guard<TKVXSectionLock> guard(lock_);
            tables_.push_back(std::move(table));
            if (tables_.size() > Limit) {
                gone = std::move(tables_.front());
                tables_.erase(tables_.begin());
            }
        }
    } catch (...) {
        // Kept or not, it must not stay half made: it goes.
    }
    // Closed and deleted as a table nobody keeps (its own destructor ignores failures).
    table.reset();
    gone.reset();
}

bool TKVXResultTables::RenewProven(std::unique_ptr<TKVXPlanTable>& table, bool disableTempFiles,
                                   uint64_t shapeStamp, bool& renewed) {
    if (RenewStepByStep || shapeStamp == 0 || TKVXTemporaryTableData::CompareDefinitionsAtRenewal ||
        TKVXLocalCursor::ReloadProvenDefinitions) [[unlikely]]
        return false;
    TKVXCursor& any = table->Cursor();
    // The table data a renewal of this way noted on the cursor (its cursor a local one on a
    // temporary table, found so then) where the cursor's mark has not moved since: what that
    // renewal proved of the cursor itself still holds (see TKVXCursor::Touch), and only what
    // lies outside it is checked again (the table data, unless its change count has not moved
    // either, the shape, the session, the setting and the record buffers, which callers set
    // without a call).
    TKVXTemporaryTableData* data =
        RenewOnUntouchedNote ? static_cast<TKVXTemporaryTableData*>(any.UntouchedNote()) : nullptr;
    const bool untouched = data != nullptr;
    if (!untouched) {
        if (typeid(any) != typeid(TKVXLocalCursor)) [[unlikely]] return false;
        data = TemporaryTableOf(static_cast<TKVXLocalCursor&>(any));
        if (!data) [[unlikely]] return false;
    }
    auto& cursor = static_cast<TKVXLocalCursor&>(any);
    TKVXTemporaryTableData::TDefinitionsProof& proof = data->DefinitionsProof;
    if (untouched) {
        // The cursor's field list is written through its owner without a call (a list made
        // anew, or changed in place, which counts a generation): its proof is asked still.
        if (proof.ShapeStamp != shapeStamp || proof.Fields != cursor.FieldDefs.get() ||
            proof.FieldsGeneration != cursor.FieldDefs.Generation() || cursor.Session != &session_ ||
            cursor.DisableTempFiles != disableTempFiles || !cursor.CurrentRecord || !cursor.OldRecord) [[unlikely]]
            return false;
    } else {
        const TKVXFieldDefs* own = cursor.FieldDefs.get();
        // The proof and the stamp first: most tables that fail here were never renewed under them.
        if (proof.Cursor != &cursor || proof.ShapeStamp != shapeStamp || !own || proof.Fields != own ||
            proof.FieldsGeneration != cursor.FieldDefs.Generation()) [[unlikely]]
            return false;
        // Keepable's checks, each as it makes it (the name's four bytes compared at once).
        const std::string& database = table->DatabaseName();
        if (!table->DropOnClose || table->InMemory() || cursor.Session != &session_ ||
            cursor.DisableTempFiles != disableTempFiles || database.size() != 4 ||
            std::memcmp(database.data(), "TEMP", 4) != 0) [[unlikely]]
            return false;
    }
    // Held from the checks to the table made as new: the emptying and the making take it again
    // at the cost of a count. The table stays the caller's meanwhile (one that cannot be made as
    // new goes once the lock is let go, its data with it).
    bool held = false;
    bool asNew = false;
    {
        // Let go at one place (the block's end) but for a failure.
        TKVXTableDataLock lock(*data);
        // The table's part as the renewal that noted the cursor found it, where neither the
        // cursor's mark nor the table's change count has moved since.
        const bool unchanged = untouched && RenewOnUnchangedTable && proof.TableChanges == data->Changes();
        // What the table data holds, whoever changed it, and what the cursor holds.
        held = (unchanged || TableAsProven(*data, proof, cursor)) && (untouched || CursorKeepable(cursor));
        if (held) [[likely]] {
            if (untouched && CheckUntouchedNotes && !NotesHold(*table, cursor, *data, unchanged)) [[unlikely]]
                ++UntouchedNotesWrong;
            ++TKVXTemporaryTableData::DefinitionsProofsTaken;
            ++ShapeAnswersKept;
            ++ProvenRenewals;
            if (untouched) ++UntouchedRenewals;
            if (unchanged) ++UnchangedTableRenewals;
            // Found above with its managers and without any index, under the lock held here.
            const bool recordsAlone = data->EmptyHeldWithoutIndexes(&cursor, unchanged);
            asNew = MakeAsNewInPlaceHere(*table, disableTempFiles, *data, &proof, false, true, untouched);
            // What the table's part was found now holds until the table's count moves (noted only
            // beside the cursor's note, which the making as new earns).
            if (!unchanged) proof.TableChanges = asNew && recordsAlone ? data->Changes() : 0;
        }
    }
    if (!held) [[unlikely]]
        return false;
    if (asNew) {
        if (untouched)
            cursor.NoteDefinitionsProvenAsBefore();
        else
            cursor.NoteDefinitionsProven();
        // What the checks above found of the cursor, and the making as new set, holds until its
        // mark moves.
        cursor.NoteUntouched(data);
    } else {
        table.reset();
    }
    renewed = asNew;
    return true;
}

bool TKVXResultTables::Renew(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                             bool disableTempFiles, uint64_t shapeStamp) noexcept {
    return RenewHere(table, shape, disableTempFiles, shapeStamp);
}

bool TKVXResultTables::RenewHere(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                 bool disableTempFiles, uint64_t shapeStamp) noexcept {
    if (!table) return false;
    try {
        bool renewed = false;
        if (RenewProven(table, disableTempFiles, shapeStamp, renewed)) return renewed;
    } catch (...) {
        // It must not stay half made: it goes.
        table.reset();
        return false;
    }
    return RenewGeneral(table, shape, disableTempFiles, shapeStamp);
}

bool TKVXResultTables::RenewGeneral(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                    bool disableTempFiles, uint64_t shapeStamp) noexcept {
    try {
        bool asTable = false;
        TKVXTemporaryTableData* kept = nullptr;
        bool keep = Keepable(*table, &asTable, &kept) && table->Cursor().DisableTempFiles == disableTempFiles;
        TKVXTemporaryTableData::TDefinitionsProof* proof = nullptr;
        if (keep) {
            auto& cursor = static_cast<TKVXLocalCursor&>(table->Cursor());
            TKVXTemporaryTableData& data = *kept;
            // The proof Keepable just took or made (it is the cursor's whenever it holds a cursor).
            if (asTable && data.DefinitionsProof.Cursor == &cursor && !TKVXTemporaryTableData::CompareDefinitionsAtRenewal)
                proof = &data.DefinitionsProof;
            // A proof made anew notes no stamp; one taken holds the definitions it was made for,
            // and the stamp a renewal under it noted names a shape they were found of.
            if (proof && shapeStamp != 0 && proof->ShapeStamp == shapeStamp) {
                ++ShapeAnswersKept;
            } else {
                keep = OfShape(*cursor.FieldDefs, shape);
                if (keep && proof) proof->ShapeStamp = shapeStamp;
            }
        }
        if (!keep) {
            // Kept in the list where it can be (another plan may take it), else gone.
            Give(std::move(table));
            table.reset();
            return false;
        }
        auto& cursor = static_cast<TKVXLocalCursor&>(table->Cursor());
        TKVXTemporaryTableData& data = *kept;
        data.EmptyTable(&cursor);
        table = MakeTableAsNew(std::move(table), disableTempFiles, data, proof);
        if (table && asTable) static_cast<TKVXLocalCursor&>(table->Cursor()).NoteDefinitionsProven();
        return table != nullptr;
    } catch (...) {
        // It must not stay half made: it goes.
    }
    table.reset();
    return false;
}

void TKVXResultTables::Clear() noexcept {
    std::vector<std::unique_ptr<TKVXPlanTable>> tables;
    {
        std::lock_guard<TKVXSectionLock> guard(lock_);
        tables.swap(tables_);
    }
    tables.clear();
}

size_t TKVXResultTables::Count() const {
    std::lock_guard<TKVXSectionLock> guard(lock_);
    return tables_.size();
}

void TKVXResultTables::GiveToSession(std::unique_ptr<TKVXPlanTable> table) noexcept {
    if (!table) return;
    TKVXBaseSession* owner = table->Cursor().Session;
    auto* session = owner && typeid(*owner) == typeid(TKVXLocalSession) ? static_cast<TKVXLocalSession*>(owner) : nullptr;
    if (session && session->IsConnected())
        session->ResultTables.Give(std::move(table));
    else
        table.reset();
}

bool TKVXResultTables::RenewInSession(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                      bool disableTempFiles, uint64_t shapeStamp) noexcept {
    if (!table) return false;
    TKVXBaseSession* owner = table->Cursor().Session;
    auto* session = owner && typeid(*owner) == typeid(TKVXLocalSession) ? static_cast<TKVXLocalSession*>(owner) : nullptr;
    if (session && session->IsConnected()) return session->ResultTables.RenewHere(table, shape, disableTempFiles, shapeStamp);
    table.reset();
    return false;
}
