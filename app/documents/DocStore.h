#pragma once
// The stored documents of one kind, reached through one window's database component: the next
// number, header rows (load, insert, update, delete), the line count of a document, and stock on
// hand. Every statement is a query component on that component's DatabaseName, so it runs on
// the window's own connection and inside the transactions the window starts there.
//
// Numbering guards against two workstations saving one number: the header tables' numbers are
// unique, so the second insert of a number is refused, and SaveNewHeader then takes the next
// number (which now follows the one the other workstation stored) and tries again.
//
// Requires: the database component lives as long as the store and has a DatabaseName of its own.
#include "app/documents/DocKind.h"
#include "app/documents/DocRows.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TKVXDatabase;

namespace docs {

struct TTotals;

// The answer to the first running number of a head: six digits, or empty when the user cancelled.
using TFirstNumberAsk = std::function<std::optional<std::string>()>;

enum class TNumberStatus {
    Allocated,
    Cancelled,  // the first running number was not given
    Failed      // an engine error, or the last number's running part is not a whole number or is
                // the last of the series
};

struct TNextNumber {
    TNumberStatus Status = TNumberStatus::Failed;
    std::string Number;
};

// True for the engine's refusal of a duplicate key of a primary or unique index.
bool IsDuplicateKey(const std::exception& error);

// Rolls back the database's open transaction, if any, after a failure inside it; an error of the
// rollback itself is let go (the failure being handled is the one that counts).
void RollbackQuietly(TKVXDatabase& db);

class TDocStore {
public:
    TDocStore(TKVXDatabase& database, const TDocKind& kind);

    const TDocKind& Kind() const { return kind_; }

    // The last number of the head in text order; empty when the head has none. Engine errors raise.
    std::optional<std::string> LastDocNo(const std::string& head);
    // The number for a new header of the head. A head without numbers asks for the first running
    // number. Never raises for an engine error: that is Failed.
    TNextNumber NextDocNo(const std::string& head, const TFirstNumberAsk& askFirst);

    // The header of a number; false (row untouched) when there is none.
    bool LoadHeader(const std::string& invNo, THeaderRow& row);
    void InsertHeader(const THeaderRow& row);
    void UpdateHeader(const THeaderRow& row);
    // Rows deleted.
    int DeleteHeader(const std::string& invNo);
    int LineCount(const std::string& invNo);
    // The lines of a document in entry order.
    std::vector<TLineRow> Lines(const std::string& invNo);

    // Of a sale document (invoice1): the quantities of a product's lines, each rounded to a whole
    // number (halves to even), and the exact quantity of a mix group's lines.
    double ProductQtyInDoc(const std::string& invNo, const std::string& proNo);
    double MixGroupQtyInDoc(const std::string& invNo, const std::string& proMix);

    // The first save of a new header: the next number of the head and the billing key go into
    // the row, which is inserted outside any transaction. A number another workstation stored
    // first is skipped for the next one, up to `attempts` numbers. Anything but Allocated is
    // returned without a write; an engine error of the insert raises (row.INV_NO then holds the
    // number it tried).
    TNumberStatus SaveNewHeader(THeaderRow& row, const std::string& head, const TFirstNumberAsk& askFirst,
                                int attempts = 100);

    // The header's TOTAL, DISCOUNT, TAX and SUM_TOTAL (the header totals statement). Engine
    // errors raise.
    void WriteTotals(const std::string& invNo, const TTotals& totals);
    // The totals of the document's stored lines (as this connection sees them) with the bill
    // discount, written to its header; the totals written.
    TTotals RewriteTotals(const std::string& invNo, std::string_view typeVat, double billDiscount);

    // Purchased minus credited (negative) minus sold quantities of the product, over every
    // document. The caller adds the product's PRO_TOTAL. Engine errors raise.
    double StockMovementBalance(const std::string& proNo);

private:
    std::string DatabaseName() const;

    TKVXDatabase& database_;
    const TDocKind& kind_;
};

} // namespace docs
