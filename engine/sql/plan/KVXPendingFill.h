#pragma once
// Results whose rows are written in part: a SELECT read through a cursor may hand the cursor over
// after its first rows (see TKVXAO::FirstRowsOnly), its plan still holding the walk of its table
// and the statement's read locks, so that the rest comes from the snapshot the statement opened
// on. Every such result of the process is listed here, by its result cursor.
//
// The rest is written (Complete) when the reader needs more than the rows written: a step past
// the last of them, or anything but reading one of them (the local cursor asks). Before any
// other statement, transaction start, commit or rollback, table open or close, lock request or
// change in the process, every listed result is completed first (CompleteAll): a change made by
// this process never shows in a result written in part, and no lock the process asks for waits
// on one of its own results' read locks. Closing the reader, running its statement again or
// freeing it gives the rest up (Drop). Under an event loop the rest is also written as soon as
// the loop is idle (see SetIdleRunner).
//
// Invariants:
// - A result is listed from the moment its first rows are handed over until it is completed or
//   given up; it is taken off the list before its rest is written, so nothing the writing does
//   (its own table's close, the lock's release) completes it again.
// - An error writing the rest surfaces at the call that completes it; the result then keeps the
//   rows written and holds nothing.
#include <atomic>
#include <cstdint>

class TKVXCursor;

class TKVXPendingFill {
public:
    virtual ~TKVXPendingFill() = default;
    // Writes the rest of the rows and gives back what the result held; raises what writing
    // raises (nothing is then left to write).
    virtual void Complete() = 0;
    // Gives the rest up and gives back what the result held. Never raises.
    virtual void Drop() noexcept = 0;
};

namespace KVXPendingFills {

// Lists `fill`, the result read through `cursor`.
void Add(const TKVXCursor* cursor, TKVXPendingFill* fill);
// Takes `fill` off the list (nothing where it is not listed).
void Remove(const TKVXPendingFill* fill) noexcept;
// The number of results listed (read through Any).
inline std::atomic<int32_t> ListedCount{0};
// Whether any result is listed: one load, for the checks on every cursor call.
inline bool Any() noexcept { return ListedCount.load(std::memory_order_acquire) != 0; }
// Whether the result read through `cursor` is listed.
bool PendingFor(const TKVXCursor* cursor) noexcept;
// Completes every listed result (each taken off the list first); the first error stops and
// raises, the results not reached staying listed. Asked before every statement: inline, the
// list looked at only where a result is listed.
void CompleteListed();
inline void CompleteAll() {
    if (Any()) CompleteListed();
}
// Completes the result read through `cursor`, where one is listed.
void CompleteFor(const TKVXCursor* cursor);
// Gives up the result read through `cursor`, where one is listed.
void DropListedFor(const TKVXCursor* cursor) noexcept;
inline void DropFor(const TKVXCursor* cursor) noexcept {
    if (Any()) DropListedFor(cursor);
}

// The thread's cursor read scopes, and the statement its reader's result is marked for (below):
// read and set inline at every statement.
inline thread_local int32_t CursorReads = 0;
inline thread_local const void* ReaderStatement = nullptr;

// While a scope lives on the thread, the result of the last statement a processor runs there is
// read through the cursor the run hands over (a query opening on it): only such a result may be
// written in part.
class TCursorReadScope {
public:
    TCursorReadScope() { ++CursorReads; }
    ~TCursorReadScope() { --CursorReads; }
    TCursorReadScope(const TCursorReadScope&) = delete;
    TCursorReadScope& operator=(const TCursorReadScope&) = delete;
};
inline bool ResultReadByCursor() noexcept { return CursorReads > 0; }

// The statement whose result the reader reads, marked on the thread while the processor runs it
// (nil: none); its run takes the mark (TakeReaderStatement answers true once, to it alone), so
// the statements it runs inside never see it.
class TReaderStatementMark {
public:
    explicit TReaderStatementMark(const void* statement) noexcept { ReaderStatement = statement; }
    ~TReaderStatementMark() { ReaderStatement = nullptr; }
    TReaderStatementMark(const TReaderStatementMark&) = delete;
    TReaderStatementMark& operator=(const TReaderStatementMark&) = delete;
};
inline bool TakeReaderStatement(const void* statement) noexcept {
    if (!ReaderStatement || ReaderStatement != statement) return false;
    ReaderStatement = nullptr;
    return true;
}

// How the desktop runs work once its event loop is idle: `run` takes a function to call then and
// answers whether it will (false: no event loop). Without a runner (tests, tools) a result is
// completed only on demand.
using TIdleRunner = bool (*)(void (*work)());
void SetIdleRunner(TIdleRunner runner) noexcept;

// Results listed since the process started (tests).
inline int64_t ListedTotal = 0;
// Results completed because their reader or another operation needed it, and because the event
// loop was idle (tests).
inline int64_t CompletedOnDemand = 0;
inline int64_t CompletedWhenIdle = 0;

} // namespace KVXPendingFills
