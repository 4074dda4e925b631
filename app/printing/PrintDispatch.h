#pragma once
// What a screen's print command prints: the layout by the screen, the button, the document mode
// and the layout setting (LINE5 on the document screens, LINE6 at the point of sale), the copy
// kind by the button, and preview or print by VIEW1. The screens call StartPrint; the rules are
// plain functions so that they are tested without a window.
#include "app/printing/PrnLayout.h"

#include <QString>

#include <optional>

class QWidget;

namespace prn {

enum class TPrintScreen { General, AssortedSale, PointOfSale, CreditNote, Consignment };
enum class TPrintButton { Document, Receipt, DocumentSet };

// The layout a command creates; none when the command prints nothing (an unknown setting, the
// receipt and document-set commands of purchases, orders and quotations, the point of sale's own
// slips).
std::optional<TLayoutId> LayoutFor(TPrintScreen screen, TPrintButton button, int mode, const QString& layoutSetting);
// The copy kind of a button: document 1, receipt 2, document set 0.
int CopyKindFor(TPrintButton button);

enum class TPrintAction { Preview, Print, Nothing };
// Preview ("0") or print ("1") by VIEW1; the members that are always previewed ignore it.
TPrintAction ActionFor(TLayoutId layout, const QString& view1);

// Fills the program's print request (number, mode, copy kind; the credit note's own request on
// the credit-note screen), creates the layout and previews or
// prints it; the layout frees itself. False when the command creates no layout.
bool StartPrint(TPrintScreen screen, TPrintButton button, int mode, const QString& docNo,
                       const QString& layoutSetting, const QString& view1, QWidget* parent = nullptr);

} // namespace prn
