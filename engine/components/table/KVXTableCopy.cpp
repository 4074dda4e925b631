// The record copier and the operations built on it: import from another dataset, copy into
// another database file (or the same one) and restructure.
//
// Copies between engine tables move BLOB values byte for byte; only an import from a dataset of
// another kind drops the framework's 8-byte graphic header. The copier is shared with the repair
// and compact copy of a whole database file, which runs CopyTable table by table.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/table/KVXTable.h"
#include "engine/components/windows/KVXWindowServices.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXTypes.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Copies records between datasets and builds three operations on that: import, table copy and
// restructure. All three create the target table first and then hand an open source and target to
// CopyRecords, which appends one record at a time and moves each field through MoveField. The
// options passed to CopyRecords decide whether an error is logged or thrown, how fields are paired
// and whether a text that is too long is refused. Progress goes to an event handler or to the wait
// window, and both can stop the copy through a continue flag. Restructure works on a renamed
// original, so its failure paths must rename it back.
constexpr int32_t kCopyChunk = 1 << 16;
// A restructure would cut a stored text.
constexpr int32_t kKVXErrTextDoesNotFit = 30507;

// The framework's graphic header: u16 1, u16 256, u32 the length of what follows.
bool HasGraphicHeader(const uint8_t* header, int64_t size) {
    // The length field is compared with size - 8, so fewer than eight bytes can never carry the
    // header.
    if (size < 8) return false;
    // The numbers are assembled from single bytes, low byte first, so the result does not depend
    // on the byte order of the machine.
    const uint16_t a = static_cast<uint16_t>(header[0] | (header[1] << 8));
    const uint16_t b = static_cast<uint16_t>(header[2] | (header[3] << 8));
    const uint32_t length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                            (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
    // All three parts must agree, which keeps ordinary data that merely starts alike from being
    // cut. A 108-byte value qualifies only if it begins 01 00 00 01 and its length field says 100.
    return a == 1 && b == 256 && static_cast<int64_t>(length) == size - 8;
}

// Streams the value in pieces of at most kCopyChunk bytes, so memory use does not grow with the
// value. An empty value still opens the write stream but writes nothing to it.
void CopyBlob(fw::TDataSet& source, fw::TField* from, fw::TDataSet& destination, fw::TField* to, bool stripHeader) {
    std::unique_ptr<fw::TStream> in = source.CreateBlobStream(from, fw::bmRead);
    std::unique_ptr<fw::TStream> out = destination.CreateBlobStream(to, fw::bmWrite);
    const int64_t size = in->Size();
    in->SetPosition(0);
    std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunk));
    int64_t left = size;
    // The first eight bytes are read only to test them. If they are the header, the stream already
    // stands behind it and only the rest is counted; otherwise the position goes back to 0 so that
    // those bytes are copied too.
    if (stripHeader && size >= 8) {
        uint8_t header[8];
        in->ReadBuffer(header, 8);
        if (HasGraphicHeader(header, size)) left = size - 8;
        else in->SetPosition(0);
    }
    // A value of 150000 bytes goes over as 65536, 65536 and 18928.
    while (left > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
        in->ReadBuffer(chunk.data(), n);
        out->WriteBuffer(chunk.data(), n);
        left -= n;
    }
}

// Refuses a text that the destination string field would cut: wide fields count UTF-16 units,
// the others bytes of the code page.
void CheckTextFits(fw::TField* from, fw::TField* to) {
    // Only string targets have a size to check, and a null has no text to cut.
    if (from->IsNull() || !dynamic_cast<fw::TStringField*>(to)) return;
    const size_t length = dynamic_cast<fw::TWideStringField*>(to) ? from->AsWideString().size() : from->AsString().size();
    // A text of exactly the field size passes: with size 10, ten units are accepted and eleven
    // raise the error.
    if (length > static_cast<size_t>(to->Size()))
        RaiseKVX(kKVXErrTextDoesNotFit, "A text of %d characters does not fit field '%s' of size %d",
                 {static_cast<int64_t>(length), to->FieldName(), static_cast<int64_t>(to->Size())});
}

// Picks the way a value travels by the kind of both fields. The blob stream is used only when both
// sides are blobs; a blob paired with another kind falls through to the value transfers below.
void MoveField(fw::TDataSet& source, fw::TField* from, fw::TDataSet& destination, fw::TField* to, bool stripHeader) {
    if (from->IsBlob() && to->IsBlob()) {
        // A null is cleared rather than streamed, so that it does not turn into an empty value.
        if (from->IsNull()) to->Clear();
        else CopyBlob(source, from, destination, to, stripHeader);
        return;
    }
    if (from->IsNull()) {
        to->Clear();
        return;
    }
    // 64-bit integers and variable-length bytes have their own transfers; every other type relies
    // on the field's Assign.
    if (from->DataType() == fw::ftLargeint) to->SetAsLargeInt(from->AsLargeInt());
    else if (from->DataType() == fw::ftVarBytes) to->SetValue(from->Value());
    else to->Assign(from);
}

// Compares the files themselves, so two spellings of one path count as equal. The error-code
// overload does not throw on a file system error; a path that cannot be resolved, such as a file
// that does not exist yet, counts as different.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

} // namespace

// ---- the record copier ----------------------------------------------------------------------

bool TKVXDataSet::CopyRecords(fw::TDataSet& source, fw::TDataSet& destination, const TKVXCopyOptions& options,
                              bool& doContinue, std::string& log) {
    // Turns false when a field or record fails under IgnoreErrors or when the user stops the copy.
    // Each of these cases also writes to the log, which ImportTable relies on when it ignores the
    // result.
    bool answer = true;
    source.CheckBrowseMode();
    int64_t counter = 1;
    source.Refresh();
    // The total is a divisor in the progress formula, so a source that reports no records, or a
    // negative count, is treated as having one.
    const int64_t total = std::max<int64_t>(1, source.RecordCount());
    const int64_t span = options.ProgressHigh - options.ProgressLow;
    // Limits reports to about one per percent of the range. With 1000 records and a range of 0 to
    // 100 the step is 1000 / 100 + 1 = 11. An empty range would divide by zero, so it reports
    // after every record instead.
    const int64_t step = span == 0 ? 1 : total / span + 1;
    fw::TBookmark mark = source.GetBookmark();
    auto* sourceTable = dynamic_cast<TKVXTable*>(&source);
    // Pairing by id needs the extended definitions that only engine tables have; if either side is
    // another dataset, fields are paired by name.
    const bool byId = options.MatchByFieldId && sourceTable && dynamic_cast<TKVXTable*>(&destination);
    try {
        source.First();
        while (!source.Eof()) {
            destination.Append();
            for (int i = 0; i < source.FieldCount(); ++i) {
                fw::TField* from = source.Fields()[i];
                // Calculated and lookup fields hold no stored data of their own.
                if (from->FieldKind() != fw::fkData) continue;
                int j = -1;
                // Finds the source field's id in the new structure, and the position found there
                // is used as the position in the destination. This keeps the data of a renamed
                // field. It requires the source's fields to be in the order of its AdvFieldDefs,
                // and the destination to have been created from the same RestructureAdvFieldDefs.
                if (byId && i < sourceTable->AdvFieldDefs().Count()) {
                    const int32_t id = sourceTable->AdvFieldDefs().Items(i)->FieldId;
                    const TKVXAdvFieldDefs& target = sourceTable->RestructureAdvFieldDefs();
                    // An id of -1 means that none is assigned; without this test two unrelated
                    // fields without ids would be paired.
                    for (int32_t k = 0; id >= 0 && k < target.Count(); ++k)
                        if (target.Items(k)->FieldId == id) {
                            j = k;
                            break;
                        }
                }
                // The name decides when ids are not in use or the id was not found. A source field
                // without a counterpart is left out, with no entry in the log.
                if (j < 0) j = destination.FieldDefs().IndexOf(from->FieldName());
                if (j < 0 || j >= destination.FieldDefs().Count()) continue;
                fw::TField* to = destination.FindField(destination.FieldDefs()[j]->Name());
                if (!to) continue;
                try {
                    if (options.RefuseCutTexts) CheckTextFits(from, to);
                    MoveField(source, from, destination, to, options.StripGraphicHeader);
                } catch (const std::exception& e) {
                    log += os::Format("Error copying table. Record #%d, field '%s' was copied with Null value due "
                                      "to error: %s\r\n",
                                      {counter, from->FieldName(), std::string(e.what())});
                    // The target is emptied so that no half-written value is posted. A failure of
                    // Clear is swallowed, so the rethrow below still passes on the first error.
                    try {
                        to->Clear();
                    } catch (...) {
                    }
                    if (!options.IgnoreErrors) throw;
                    answer = false;
                }
            }
            try {
                destination.Post();
            } catch (const std::exception& e) {
                log += os::Format("Error copying table. Record #%d was not imported due to error: %s\r\n",
                                  {counter, std::string(e.what())});
                log += "\r\n";
                if (!options.IgnoreErrors) throw;
                // Drops the appended record that could not be posted, so that the next Append
                // starts from a clean state.
                destination.Cancel();
                answer = false;
            }
            ++counter;
            source.Next();
            // The counter is already one ahead here, so counter - 2 is the zero-based number of
            // the record just handled. With a step of 11, reports follow records 1, 12, 23 and so
            // on.
            if ((counter - 2) % step == 0) {
                // Maps the records handled onto the caller's range. Record 12 of 1000 in the range
                // 0 to 100 gives 1.2, reported as 1. Records that failed to post count as handled.
                const auto progress = static_cast<int32_t>(
                    options.ProgressLow +
                    std::nearbyint(static_cast<double>(counter - 1) * static_cast<double>(span) / static_cast<double>(total)));
                if (options.OnProgress) options.OnProgress(&source, progress, doContinue);
                // Stopping is not an exception: the records posted so far stay in the destination,
                // and the source still gets its position back below.
                if (!doContinue) {
                    log += "Terminated by User.";
                    log += "\r\n";
                    answer = false;
                    break;
                }
            }
        }
    } catch (...) {
        // Cleans up the pending record and the source position; errors in doing so are swallowed
        // to let the original one reach the caller.
        try {
            destination.Cancel();
            if (!mark.empty()) source.GotoBookmark(mark);
        } catch (...) {
        }
        throw;
    }
    if (!mark.empty()) {
        try {
            source.GotoBookmark(mark);
        } catch (...) {
        }
    }
    return answer;
}

// ---- progress ------------------------------------------------------------------------------

bool TKVXTable::Silent() const { return Database() != nullptr && Database()->SilentMode; }

// A handler replaces the wait window completely, and silent mode suppresses only the window.
// waitStarted_ records that the window was opened here, so that the later steps do not touch one
// that was not.
void TKVXTable::ProgressBefore(const TNotifyEvent& event, const char* caption) {
    if (event) {
        event(this);
        return;
    }
    if (Silent()) return;
    KVXWindowServices().WaitStart(caption);
    KVXWindowServices().WaitProgress(0);
    waitStarted_ = true;
}

void TKVXTable::ProgressStep(const TKVXProgressEvent& event, int32_t percent, bool& doContinue) {
    if (event) {
        event(this, percent, doContinue);
        return;
    }
    // Without a window there is nobody to ask, so the caller's continue flag keeps its value.
    if (!waitStarted_) return;
    doContinue = KVXWindowServices().WaitProgress(percent);
}

void TKVXTable::ProgressAfter(const TNotifyEvent& event) {
    if (event) {
        event(this);
        return;
    }
    if (waitStarted_) {
        // Cleared before the call, so that the flag is not left set if WaitStop throws.
        waitStarted_ = false;
        KVXWindowServices().WaitStop();
    }
}

// ---- import ---------------------------------------------------------------------------------

bool TKVXTable::ImportTable(fw::TDataSet& source, std::string& log, const fw::TIndexDefs* indexDefs) {
    SetFiltered(false);
    // The caller may pass a log that already has text. Success is judged at the end by whether
    // anything was added, so even one skipped index makes the import return false.
    const std::string before = log;
    CheckInactive();
    IndexDefs().Clear();
    AdvIndexDefs().Clear();
    FieldDefs().Clear();
    AdvFieldDefs().Clear();
    auto* engineSource = dynamic_cast<TKVXDataSet*>(&source);
    if (engineSource) {
        if (auto* table = dynamic_cast<TKVXTable*>(engineSource)) table->IndexDefs().Update();
        AdvFieldDefs().Assign(engineSource->AdvFieldDefs());
        AdvIndexDefs().Assign(engineSource->AdvIndexDefs(), true);
        // The ids belong to the source table; -1 marks the definitions as not yet having one in
        // the new table.
        for (int32_t i = 0; i < AdvFieldDefs().Count(); ++i) AdvFieldDefs().Items(i)->FieldId = -1;
    } else {
        source.FieldDefs().Update();
        FieldDefs().Assign(source.FieldDefs());
        if (indexDefs) {
            // Only the first index without a name receives the default one, since giving it to
            // several would produce duplicate names.
            bool named = false;
            for (int i = 0; i < indexDefs->Count(); ++i) {
                const fw::TIndexDef* d = (*indexDefs)[i];
                // An index without a field list cannot be rebuilt from these definitions, so it is
                // reported and left out while the others are still added.
                if (d->Fields().empty()) {
                    log += os::Format("Cannot import index '%s'. Index type is not supported, index skipped",
                                      {d->Name()});
                    continue;
                }
                std::string name = d->Name();
                if (name.empty() && !named) {
                    name = "idxPrimaryKey";
                    named = true;
                }
                fw::TIndexDef* added = IndexDefs().Add(name, d->Fields(), d->Options());
                added->SetDescFields(d->DescFields());
                added->SetCaseInsFields(d->CaseInsFields());
            }
        }
    }
    try {
        CreateTable();
    } catch (const std::exception& e) {
        log += os::Format("Error importing table. Cannot create table due to error: %s\r\n", {std::string(e.what())});
        return false;
    }
    Open();
    std::string copyLog;
    std::exception_ptr failure;
    // Tells the cleanup whether the lock was obtained, so that it is not released after a failed
    // LockTableData.
    bool locked = false;
    try {
        cursor_->LockTableData();
        locked = true;
        ProgressBefore(BeforeImport, "Import Table...");
        TKVXCopyOptions options;
        options.ProgressLow = 0;
        options.ProgressHigh = 100;
        options.OnProgress = [this](fw::TObject*, int32_t percent, bool& go) { ProgressStep(OnImportProgress, percent, go); };
        // Bad fields and records end up in copyLog and the import goes on. Only errors outside the
        // handling of a single field or record, for example from a progress handler, arrive in the
        // catch below.
        options.IgnoreErrors = true;
        options.StripGraphicHeader = engineSource == nullptr;
        bool go = true;
        CopyRecords(source, *this, options, go, copyLog);
        if (!copyLog.empty())
            log += os::Format("Error importing table. Cannot copy data due to error: %s\r\n", {copyLog});
    } catch (...) {
        failure = std::current_exception();
    }
    // A failing handler must not prevent the unlock and close that follow. The stored failure is
    // rethrown only after both.
    try {
        ProgressAfter(AfterImport);
    } catch (...) {
    }
    if (locked) cursor_->UnlockTableData();
    Close();
    if (failure) std::rethrow_exception(failure);
    return log == before;
}

// ---- copy -----------------------------------------------------------------------------------

bool TKVXTable::CopyTable(const std::string& newTableName, std::string& log, int32_t progressLow, int32_t progressHigh,
                          bool copyIndexes, bool overwrite, bool ignoreErrors, const std::string& destinationPassword,
                          const std::string& destinationFile, bool& doContinue) {
    bool answer = false;
    const bool wasActive = Active();
    fw::TBookmark mark;
    // Closing loses the position, so the bookmark is taken first; finish() uses it once the copy
    // is over.
    if (wasActive) {
        mark = GetBookmark();
        Close();
    }
    Open();
    IndexDefs().Update();
    std::unique_ptr<TKVXDatabase> destinationDb;
    bool started = false;
    // Shared by every exit after this point, including the early returns. It ends the progress
    // only if it was started, and leaves the table open or closed as the caller had it.
    auto finish = [&] {
        if (started) {
            try {
                ProgressAfter(AfterCopy);
            } catch (...) {
            }
        }
        if (wasActive) {
            try {
                if (!mark.empty()) GotoBookmark(mark);
            } catch (...) {
            }
        } else {
            Close();
        }
        destinationDb.reset();
    };
    try {
        // An empty name or MEMORY, in whatever case, does not name a file; the copy then stays in
        // this table's own database.
        const bool toFile = !destinationFile.empty() && !fw::SameText(destinationFile, "MEMORY");
        if (toFile) {
            destinationDb = std::make_unique<TKVXDatabase>(nullptr);
            // A random name keeps this temporary database apart from others that are already in
            // use.
            destinationDb->SetDatabaseName(MakeRandomName("TempDb"));
            destinationDb->SetDatabaseFileName(destinationFile);
            destinationDb->Password = destinationPassword;
            try {
                destinationDb->Open();
            } catch (...) {
                destinationDb.reset();
                if (!ignoreErrors) throw;
            }
        }
        // The same stored table: the same file (by identity, however spelled) and the same name.
        const std::string ownFile = Database() ? Database()->DatabaseFileName() : std::string();
        const bool sameFile = toFile ? SameFile(destinationFile, ownFile) : true;
        // Must come before the overwrite branch, which would delete the very table being read.
        // Names are compared without case, so copying Orders to ORDERS in one file is refused.
        if (sameFile && fw::SameText(newTableName, tableName_)) {
            const std::string message =
                os::Format("Cannot copy table '%s.%s' into it self", {toFile ? destinationFile : ownFile, tableName_});
            if (!ignoreErrors) RaiseKVX(30447, message);
            log += message + "\r\n";
            finish();
            return false;
        }
        ProgressBefore(BeforeCopy, "Copy Table...");
        started = true;
        {
            TKVXTable destination(nullptr);
            destination.SetTableName(newTableName);
            if (InMemory()) destination.SetInMemory(true);
            if (Temporary()) destination.SetTemporary(true);
            destination.SetDatabaseName(destinationDb ? destinationDb->DatabaseName()
                                                      : (toFile ? destinationFile : DatabaseName()));
            destination.AdvFieldDefs().Assign(RestructureAdvFieldDefs());
            // The copy is a new table, so the source's field ids are not carried over.
            for (int32_t i = 0; i < destination.AdvFieldDefs().Count(); ++i)
                destination.AdvFieldDefs().Items(i)->FieldId = -1;
            if (copyIndexes) destination.AdvIndexDefs().Assign(RestructureAdvIndexDefs(), false);
            const std::string where = toFile ? destinationFile : ownFile;
            if (destination.Exists()) {
                if (overwrite) {
                    destination.DeleteTable();
                } else {
                    const std::string message = os::Format("Table '%s.%s' already exists", {where, tableName_});
                    if (!ignoreErrors) RaiseKVX(30448, message);
                    log += message + "\r\n";
                    finish();
                    return false;
                }
            }
            try {
                destination.CreateTable();
            } catch (const std::exception& e) {
                const std::string message =
                    os::Format("Create table '%s.%s' error: '%s'", {where, tableName_, std::string(e.what())});
                if (!ignoreErrors) RaiseKVX(30450, message);
                log += message + "\r\n";
                finish();
                return false;
            }
            destination.Open();
            try {
                TKVXCopyOptions options;
                // The caller chooses the slice of the progress range, so that several tables can
                // share one bar. With 20 and 30, the report halfway through the records is about
                // 25.
                options.ProgressLow = progressLow;
                options.ProgressHigh = progressHigh;
                options.OnProgress = [this](fw::TObject*, int32_t percent, bool& go) {
                    ProgressStep(OnCopyProgress, percent, go);
                };
                options.IgnoreErrors = ignoreErrors;
                // The result is not used: under ignoreErrors, records left out show only in the
                // log, and a stop by the user shows in doContinue.
                CopyRecords(*this, destination, options, doContinue, log);
            } catch (...) {
                try {
                    destination.Close();
                } catch (...) {
                }
                throw;
            }
            destination.Close();
            answer = true;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return answer;
}

// ---- restructure ----------------------------------------------------------------------------

void TKVXTable::UndoRestructureRename(const std::string& oldName) {
    // Makes a second call harmless. RestructureTable undoes the rename in an inner handler and may
    // then throw into the outer one, which calls this again.
    if (tableName_ == oldName) return;
    if (Active()) Close();
    // The unfinished new table occupies the old name and has to be deleted before the original can
    // take it back. The same database, session and temporary setting are needed to find that
    // table.
    TKVXTable other(nullptr);
    other.SetDatabaseName(DatabaseName());
    other.SetSessionName(SessionName());
    if (Temporary()) other.SetTemporary(true);
    other.SetTableName(oldName);
    if (other.Exists()) other.DeleteTable();
    RenameTable(oldName);
}

bool TKVXTable::RestructureTable(std::string& log) {
    CheckInactive();
    bool doContinue = true;
    const std::string oldName = tableName_;
    // The new structure as the caller left it; opening the backup reloads the copies.
    TKVXAdvFieldDefs newFields;
    newFields.Assign(RestructureAdvFieldDefs());
    TKVXAdvIndexDefs newIndexes;
    newIndexes.Assign(RestructureAdvIndexDefs(), false);
    // The original becomes the backup and frees its name for the new table. This stands outside
    // the try because there is nothing to undo if the rename itself fails.
    RenameTable(MakeRandomName("OLD_" + oldName + "_"));
    try {
        TKVXTable fresh(nullptr);
        fresh.SetTableName(oldName);
        if (InMemory()) fresh.SetInMemory(true);
        if (Temporary()) fresh.SetTemporary(true);
        fresh.SetDatabaseName(DatabaseName());
        fresh.SetSessionName(SessionName());
        fresh.AdvFieldDefs().Assign(newFields);
        fresh.AdvIndexDefs().Assign(newIndexes, false);
        try {
            fresh.CreateTable();
        } catch (const EKVXException& e) {
            // This one error is raised to the caller under another code, while other creation
            // failures are logged and answered with false. The rename is undone in all of them.
            if (e.NativeError == 20182) {
                UndoRestructureRename(oldName);
                RaiseKVX(20180, "Cannot perform '%s' operation on a database in transaction",
                         {std::string("RestructureTable")});
            }
            log += os::Format("Error restructuring table. Cannot create table due to error: %s\r\n",
                              {std::string(e.what())});
            UndoRestructureRename(oldName);
            return false;
        } catch (const std::exception& e) {
            log += os::Format("Error restructuring table. Cannot create table due to error: %s\r\n",
                              {std::string(e.what())});
            UndoRestructureRename(oldName);
            return false;
        }
        bool copied = false;
        fresh.Open();
        std::exception_ptr failure;
        bool started = false;
        try {
            Open();
            // Open has just replaced these definitions with the stored ones. CopyRecords looks up
            // field ids in them, so the new structure must be put back before the copy starts.
            RestructureAdvFieldDefs().Assign(newFields);
            ProgressBefore(BeforeRestructure, "Restructure Table...");
            started = true;
            TKVXCopyOptions options;
            options.ProgressLow = 0;
            options.ProgressHigh = 99;
            options.OnProgress = [this](fw::TObject*, int32_t percent, bool& go) {
                ProgressStep(OnRestructureProgress, percent, go);
            };
            options.MatchByFieldId = true;
            // Any field or record that cannot be carried over ends the restructure, so a false
            // result from CopyRecords can only mean that the user stopped it.
            options.IgnoreErrors = false;
            // Shortening a field from 20 to 10 is refused if a record holds a text of 15.
            options.RefuseCutTexts = true;
            copied = CopyRecords(*this, fresh, options, doContinue, log);
        } catch (...) {
            failure = std::current_exception();
        }
        if (started) {
            try {
                ProgressAfter(AfterRestructure);
            } catch (...) {
            }
        }
        // Both tables are closed before the failure is rethrown, because the undo deletes one and
        // renames the other.
        try {
            Close();
        } catch (...) {
        }
        try {
            fresh.Close();
        } catch (...) {
        }
        if (failure) std::rethrow_exception(failure);
        if (copied) {
            // The new table is complete at this point. If the backup cannot be deleted, the result
            // is false but the new structure stays in place.
            try {
                DeleteTable();
            } catch (const std::exception& e) {
                log += os::Format("Error restructuring table. Cannot delete table due to error: %s\r\n",
                                  {std::string(e.what())});
                copied = false;
            }
            // The new table already bears the old name in the database, so only this component is
            // pointed at it; RenameTable would try to rename the backup.
            tableName_ = oldName;
            RestructureAdvFieldDefs().Assign(newFields);
            RestructureAdvIndexDefs().Assign(newIndexes, false);
            // Marks the cached definitions as stale, since they describe the old structure.
            IndexDefs().SetUpdated(false);
            FieldDefs().SetUpdated(false);
            return copied;
        }
        // Reached when the user stopped the copy. The new table has to go first to free the name;
        // the original was only read, so renaming it restores the former state.
        fresh.DeleteTable();
        RenameTable(oldName);
        return false;
    } catch (...) {
        try {
            UndoRestructureRename(oldName);
        } catch (...) {
        }
        throw;
    }
}
