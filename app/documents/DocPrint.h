#pragma once
// The print buttons of the document screens: the print request (mode and copy kind; the number is
// the document last loaded) and the layout chosen by the mode, the sale layout setting LINE5 and
// the preview setting VIEW1.
//
// The choice is a pure function so that screens and tests share it; RunDocLayout is the single
// place that hands the choice to the print layouts.
#include "app/documents/DocKind.h"
#include "app/shell/myVar.h"

#include <string>

namespace docs {

// Which print button: the document (1), the receipt (2), the document set (0).
enum class TPrintButton { Document = 1, Receipt = 2, Set = 0 };

struct TLayoutChoice {
    std::string Layout;  // the layout's class name; empty: nothing is printed
    bool Preview = true;  // preview, or print at once
};

// The layout of a button of a screen in a mode with the settings' LINE5 and VIEW1.
TLayoutChoice ChooseDocLayout(TDocScreen screen, int mode, TPrintButton button, const TDocSettings& settings);

// A print button pressed: fills the print request and starts the chosen layout. True when a
// layout was started.
bool PrintDocument(TDocScreen screen, int mode, TPrintButton button, const TDocSettings& settings);

// Starts a layout on the print request (preview or print). Until the print layouts are linked in,
// this records the request only and starts nothing.
bool RunDocLayout(const TLayoutChoice& choice);

} // namespace docs
