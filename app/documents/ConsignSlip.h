#pragma once
// The logic of the consignment-slip screen Tcreditnote2 (document mode 9): goods left with a
// customer who sells them on, in a number series of their own. It is the document screen's logic
// with the slip's set-up; its lines are sale lines (stock posting code 1, tested against stock),
// it carries no VAT, and a bill-discount amount comes off the subtotal. With the settings switch
// AUTO_MIX "1" the lines of a product are repriced after each line save and delete by the
// product's total quantity on the slip. Re-consignment carries a slip forward onto a new one.
//
// Invariants:
// - A slip's header totals are those of its stored lines and its bill discount, rewritten in the
//   transaction of every line save and delete.
// - Re-consignment is one transaction: afterwards either the new slip holds the old one's lines
//   and the old one holds them with zero quantities and amounts, or nothing changed.
#include "app/documents/DocScreen.h"

#include <functional>
#include <string>

namespace docs {

// The slip's set-up on the screen.
TModeSetup ConsignModeSetup(int mode);

class TConsignLogic : public TDocScreenLogic {
public:
    TConsignLogic();

    // The line save of the document screen; a negative discount is refused.
    bool AcceptLine() override;

    // "ฝากต่อ": asks, then in one transaction makes a new slip with the next number referring to
    // the shown one, copies its lines onto it and empties the shown one. True when committed.
    // Answering No leaves the screen browsing with nothing stored.
    bool ReConsignSlip();
    // Whether the re-consign button shows (the series has a slip) and may be pressed.
    bool ReConsignVisible() const { return HasDocument(); }
    bool ReConsignEnabled() const;

    // Runs inside re-consignment after the lines are copied and before the old slip is emptied;
    // an exception thrown here rolls everything back (tests inject engine failures here).
    std::function<void()> OnSlipCopied;

protected:
    // With AUTO_MIX "1": the saved line's product repriced in a transaction of its own (a failure
    // says so and leaves the saved line), and a deleted line's product inside the delete's.
    void AfterLineSaved(const TLineRow& line) override;
    void InsideLineDelete(const TLineRow& deleted) override;

private:
    bool Repricing(const TLineRow& line) const;
};

namespace text {
QString ReConsignAsk();       // "ต้องการ Clear ข้อมูล เพื่อลดหนี้ และทำรายการฝากต่อ หรือไม่?... "
QString ReConsignCancelled(); // "ยกเลิกการลดหนี้ และการฝากต่อ..."
} // namespace text

} // namespace docs
