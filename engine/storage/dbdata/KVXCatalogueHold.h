#pragma once
// One catalogue hold for the tables a statement opens one after another.
//
// Opening a table on a shared file holds the catalogue lock byte while the open reads the table
// list, the table's metadata and its counters, and takes the table's open lock; the first thing
// the hold does is look at the file's main header (a commit that a dead process left half done is
// undone first; the change counter the look finds proves which cached pages are still the file's).
// A statement that joins or unites several tables opens them one after another while it builds
// its plan, with nothing read in between. Given back after each open and taken again for the
// next, the byte only lets other processes in for the few instructions between two opens; kept
// over them, the opens run as they would have run had nothing of the others' landed in those
// instructions, which is a run the others could always have seen. Creating, dropping or renaming
// a table needs the byte, so none of that can happen under the kept hold, and the one look at
// the header stands for the looks each open would have made.
//
// The hold is kept only inside a statement's scope and only over a span of opens: a span is
// begun where the statement builds several sources (the operands of a set operation, the two
// sides of a join, the items of a FROM list) and ended once the last of them is open. The byte
// goes back when the outermost span ends, when the scope ends (also through an exception), and
// before anything but a table open asks for a lock in the file (a read, change or record lock:
// see LetGo), so that no row is ever read under a kept hold.
//
// Each table's open lock is still asked for after the look, as it was when every open looked on
// its own: an open whose lock waited for another process's exclusive hold of the table reads what
// the look found, kept or not (the wait is bounded by the open's few tries).
//
// Invariants: state is per thread; scopes and spans nest (the inner ones join the outer); a kept
// hold belongs to one database data, which knows it holds the byte (catalogHeld_) and that it is
// kept (catalogKept_); nothing is kept while no span is open.
#include <array>
#include <cstdint>

class TKVXDiskDatabaseData;

class KVXCatalogueHold {
public:
    // Test-only: false gives the catalogue back after every table's open, as each open always
    // did (the path the kept hold is compared with).
    static inline bool KeepOverStatement = true;

    // A statement's scope: whatever is kept when the outermost one ends is given back.
    KVXCatalogueHold() noexcept;
    ~KVXCatalogueHold();
    KVXCatalogueHold(const KVXCatalogueHold&) = delete;
    KVXCatalogueHold& operator=(const KVXCatalogueHold&) = delete;

    // A span of opens inside the thread's scope (nothing without a scope). EndSpan gives back
    // what is kept when the outermost span ends.
    static void BeginSpan() noexcept;
    static void EndSpan() noexcept;
    class Span {
    public:
        Span() noexcept { BeginSpan(); }
        ~Span() { EndSpan(); }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;
    };

    // Gives back every hold the thread keeps: called before anything but a table's open lock is
    // asked for in a file, and before a statement reads rows.
    static void LetGo() noexcept {
        if (keptCount_ != 0) LetGoAll();
    }

    // For the database data: whether an unlock of the catalogue may keep it (a span is open and
    // there is room); the database is then listed as keeping it.
    static bool Keep(TKVXDiskDatabaseData* database) noexcept;
    // The database no longer keeps a hold (it gave it back itself, or closes).
    static void Forget(const TKVXDiskDatabaseData* database) noexcept;

    // Opens that found the catalogue kept (tests and benchmarks).
    static inline uint64_t KeptOpens = 0;

private:
    static void LetGoAll() noexcept;

    // Database files one statement opens tables of at once: nearly always one.
    static constexpr int32_t kRoom = 4;
    static inline thread_local int32_t scopes_ = 0;
    static inline thread_local int32_t spans_ = 0;
    static inline thread_local int32_t keptCount_ = 0;
    static inline thread_local std::array<TKVXDiskDatabaseData*, kRoom> kept_{};
};
