#pragma once
// The logic of the assorted-sale screen (sales in modes 1 and 2 with assorted pricing by mix
// group): the document screen's logic with its own configuration, lines that keep their
// product's mix group, and the repricing of the group's or the product's lines after a line is
// saved or deleted while the settings' AUTO_MIX is "1".
//
// Transactions: a line and its header totals are one transaction (the document screen's); the
// repricing after a save is a second one, begun after the first committed, whose failure leaves
// the saved line and its totals as written and every other line at its previous price; the
// repricing after a delete runs inside the delete's transaction, so a failure leaves the
// document as it was.
#include "app/documents/DocScreen.h"

#include <functional>

namespace docs {

// The assorted-sale screen's configuration of the document screen.
TDocScreenConfig MixScreenConfig();

class TMixScreenLogic : public TDocScreenLogic {
public:
    TMixScreenLogic();

    // Runs inside a repricing after the repriced lines are written and before the header's
    // totals (tests inject engine failures here).
    std::function<void()> OnRepriced;

protected:
    std::string LineWriteSql(bool edit) const override;
    void AfterLineSaved(const TLineRow& line) override;
    void InsideLineDelete(const TLineRow& deleted) override;

private:
    bool Repricing(const TLineRow& line) const;
};

} // namespace docs
