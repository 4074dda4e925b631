// Print dispatch from the screens. See PrintDispatch.h.
#include "app/printing/PrintDispatch.h"

#include "app/shell/myVar.h"

namespace prn {

std::optional<TLayoutId> LayoutFor(TPrintScreen screen, TPrintButton button, int mode, const QString& setting) {
    // The credit note and the consignment slip each have one layout, printed by the document
    // button of their own screen only.
    if (screen == TPrintScreen::CreditNote)
        return button == TPrintButton::Document && mode == 0 ? std::optional(TLayoutId::PrnNOTE8_1_1) : std::nullopt;
    if (screen == TPrintScreen::Consignment)
        return button == TPrintButton::Document && mode == 9 ? std::optional(TLayoutId::PrnFAK8) : std::nullopt;
    if (screen == TPrintScreen::General && button == TPrintButton::Document) {
        if (mode == 3 || mode == 4) return TLayoutId::PrnDI8;
        if (mode == 5 || mode == 6) return TLayoutId::PrnORD3;
        if (mode == 7 || mode == 8) return TLayoutId::PrnQUO3;
    }
    // Only sales print through the sale layouts: the receipt and document-set buttons of the
    // purchase screens (captioned "------") print nothing rather than a sale layout over a
    // purchase number.
    if (mode != 1 && mode != 2) return std::nullopt;
    // The document-set button is enabled in VAT sales (mode 2) only.
    if (button == TPrintButton::DocumentSet && mode != 2) return std::nullopt;
    const QString s = setting.trimmed();
    if (screen == TPrintScreen::PointOfSale) {
        if (s == QLatin1String("0")) return TLayoutId::PrnDO9s;
    } else if (s == QLatin1String("0")) {
        if (button == TPrintButton::Document || screen == TPrintScreen::AssortedSale) return TLayoutId::PrnDO55form;
        return TLayoutId::PrnDO9s;
    }
    if (s == QLatin1String("1") || s == QLatin1String("6")) return TLayoutId::PrnDO8;
    if (s == QLatin1String("2")) return TLayoutId::PrnDO4s;
    if (s == QLatin1String("3")) return TLayoutId::PrnDO9;
    if (screen != TPrintScreen::PointOfSale) {
        if (s == QLatin1String("4")) return TLayoutId::PrnDO2;
        if (s == QLatin1String("5")) return TLayoutId::PrnDO1;
    }
    return std::nullopt;
}

int CopyKindFor(TPrintButton button) {
    switch (button) {
    case TPrintButton::Document: return 1;
    case TPrintButton::Receipt: return 2;
    case TPrintButton::DocumentSet: return 0;
    }
    return 1;
}

TPrintAction ActionFor(TLayoutId layout, const QString& view1) {
    if (Layout(layout).AlwaysPreview) return TPrintAction::Preview;
    if (view1 == QLatin1String("0")) return TPrintAction::Preview;
    if (view1 == QLatin1String("1")) return TPrintAction::Print;
    return TPrintAction::Nothing;
}

bool StartPrint(TPrintScreen screen, TPrintButton button, int mode, const QString& docNo,
                       const QString& layoutSetting, const QString& view1, QWidget* parent) {
    const std::optional<TLayoutId> id = LayoutFor(screen, button, mode, layoutSetting);
    if (!id) return false;
    const TPrintAction action = ActionFor(*id, view1);
    if (action == TPrintAction::Nothing) return false;
    TProgramState& state = ProgramState();
    if (screen == TPrintScreen::CreditNote) {
        state.CreditPrintDocNo = docNo;
        state.CreditPrintMode = mode;
        state.CreditPrintCopyKind = CopyKindFor(button);
    } else {
        state.PrintDocNo = docNo;
        state.PrintDocMode = mode;
        state.PrintCopyKind = CopyKindFor(button);
    }
    auto layout = std::make_unique<TPrnLayout>(*id);
    TPrnLayout::Start(std::move(layout), action == TPrintAction::Preview, parent);
    return true;
}

} // namespace prn
