// The statement cursors a session keeps between statements (see KVXKeptCursors.h).
#include "engine/components/local/KVXKeptCursors.h"

#include "engine/components/local/KVXLocalCursor.h"

// Keeps closed cursors in a vector in the order they were given: Take searches from the back, Give
// evicts from the front. The lock guards the vector alone; cursors are made ready or destroyed
// after it is released. A taken cursor belongs to the caller.
TKVXKeptCursors::TKVXKeptCursors() = default;

TKVXKeptCursors::~TKVXKeptCursors() { Clear(); }

std::unique_ptr<TKVXLocalCursor> TKVXKeptCursors::Take(std::string_view tableName) {
    std::unique_ptr<TKVXLocalCursor> cursor;
    {
        std::lock_guard<TKVXSectionLock> guard(lock_);
        // The test comes before the decrement: with 3 cursors i runs 2, 1, 0, and with none the
        // body is skipped.
        for (size_t i = cursors_.size(); i-- > 0;) {
            if (cursors_[i]->TableName != tableName) continue;
            cursor = std::move(cursors_[i]);
            cursors_.erase(cursors_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (!cursor) return nullptr;
    cursor->ReadyForReuse();
    ++Reused;
    return cursor;
}

void TKVXKeptCursors::Give(std::unique_ptr<TKVXLocalCursor> cursor) noexcept {
    if (!cursor) return;
    std::unique_ptr<TKVXLocalCursor> gone;
    try {
        std::lock_guard<TKVXSectionLock> guard(lock_);
        if (cursors_.size() >= Limit) {
            gone = std::move(cursors_.front());
            cursors_.erase(cursors_.begin());
        }
        // If growing the vector throws, cursor still owns its object and the reset below frees it;
        // after a successful move it is null and that reset does nothing.
        cursors_.push_back(std::move(cursor));
    } catch (...) {
        // Not kept: it goes below.
    }
    // Freed outside the lock (a closed cursor's destructor touches no table).
    cursor.reset();
    gone.reset();
}

void TKVXKeptCursors::Clear() noexcept {
    std::vector<std::unique_ptr<TKVXLocalCursor>> cursors;
    {
        std::lock_guard<TKVXSectionLock> guard(lock_);
        cursors.swap(cursors_);
    }
    cursors.clear();
}

size_t TKVXKeptCursors::Count() const {
    std::lock_guard<TKVXSectionLock> guard(lock_);
    return cursors_.size();
}
