// The assorted-sale screen's logic. See DocMixScreen.h.
#include "app/documents/DocMixScreen.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocReprice.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "platform/ui/Dialogs.h"

namespace docs {

// Extends the document screen's logic so that saving or deleting a line can trigger a repricing of
// the lines priced with it. The configuration goes to the base class at construction; the base
// then supplies the settings, header, store and database that the overrides use. Both hooks first
// ask Repricing whether the line qualifies, then run a TRepricer with the header's bill discount.
TDocScreenConfig MixScreenConfig() {
    TDocScreenConfig c;
    c.Screen = TDocScreen::Tmobile_mix;
    c.FirstMode = 1;
    c.LastMode = 2;
    c.DatabaseBase = "d_mobile";
    c.Setup = GeneralModeSetup;
    c.LineOrder = "auto";
    // Enter on an unknown code or name leaves the panel as it is.
    c.ProductNotFoundMessage = false;
    c.LineDeleteFailureMessage = true;
    return c;
}

TMixScreenLogic::TMixScreenLogic() : TDocScreenLogic(MixScreenConfig()) {}

std::string TMixScreenLogic::LineWriteSql(bool edit) const { return edit ? sql::MixLineUpdate() : sql::MixLineInsert(); }

bool TMixScreenLogic::Repricing(const TLineRow& line) const {
    return settings_.AutoMix == "1" && !line.PRO_NO.empty() && line.STK_POST != kFreeTextStockPost;
}

void TMixScreenLogic::AfterLineSaved(const TLineRow& line) {
    if (!Repricing(line)) return;
    TKVXDatabase& db = *database_;
    TRepricer repricer(db, Kind(), settings_.TypeVat);
    // The hook is copied into the repricer, so it must be set before the line is saved to take
    // effect.
    repricer.OnLinesWritten = OnRepriced;
    try {
        db.StartTransaction();
        repricer.Reprice({line.INV_NO, line.PRO_MIX, line.PRO_NO}, header_.DISCOUNT);
        db.Commit(true);
    } catch (const std::exception&) {
        // Rolling back before the message keeps the failed transaction from staying open while the
        // message is shown.
        RollbackQuietly(db);
        ui::Dialogs().ShowMessage(text::WriteCancelled());
    }
    // The screen shows what is stored, repriced or not.
    THeaderRow stored;
    // Only the four amounts are taken over; the other fields of the header in memory keep their
    // current values.
    if (store_->LoadHeader(header_.INV_NO, stored)) {
        header_.TOTAL = stored.TOTAL;
        header_.DISCOUNT = stored.DISCOUNT;
        header_.TAX = stored.TAX;
        header_.SUM_TOTAL = stored.SUM_TOTAL;
    }
    ReopenLines();
}

// There is no try block or commit here: an exception has to reach the caller, whose transaction
// covers both the delete and the repricing.
void TMixScreenLogic::InsideLineDelete(const TLineRow& deleted) {
    if (!Repricing(deleted)) return;
    TRepricer repricer(*database_, Kind(), settings_.TypeVat);
    repricer.OnLinesWritten = OnRepriced;
    repricer.Reprice({deleted.INV_NO, deleted.PRO_MIX, deleted.PRO_NO}, header_.DISCOUNT);
}

} // namespace docs
