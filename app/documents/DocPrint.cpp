// The print buttons' layout choice. See DocPrint.h.
#include "app/documents/DocPrint.h"

namespace docs {

// Maps a screen, mode, button and two settings to a layout name and a preview flag. Cases without
// a layout return early with the name empty, and PrintDocument stops on that before it touches the
// shared program state. Otherwise it records the mode and copy kind there first and then passes
// the choice to RunDocLayout.
TLayoutChoice ChooseDocLayout(TDocScreen screen, int mode, TPrintButton button, const TDocSettings& settings) {
    TLayoutChoice c;
    const std::string& view = settings.View1;
    if (mode == 5 || mode == 6 || mode == 7 || mode == 8) {
        // Orders and quotations are always previewed.
        if (button == TPrintButton::Document) c.Layout = mode <= 6 ? "TPrnORD3" : "TPrnQUO3";
        c.Preview = true;
        return c;
    }
    if (view != "0" && view != "1") return c;
    c.Preview = view == "0";
    if (mode == 3 || mode == 4) {
        if (button == TPrintButton::Document) c.Layout = "TPrnDI8";
        return c;
    }
    if (mode != 1 && mode != 2) return c;
    if (button == TPrintButton::Set && mode != 2) return c;
    static const char* const kDocument[] = {"TPrnDO55form", "TPrnDO8", "TPrnDO4s", "TPrnDO9", "TPrnDO2", "TPrnDO1", "TPrnDO8"};
    const std::string& line5 = settings.Line5;
    // Accepting a single digit from 0 to 6 keeps the index inside the seven entries of the table;
    // "3", for example, selects TPrnDO9, and an empty or longer setting prints nothing.
    if (line5.size() != 1 || line5[0] < '0' || line5[0] > '6') return c;
    const int k = line5[0] - '0';
    c.Layout = kDocument[k];
    // The general screen's receipt and set of layout "0" is its own form.
    if (k == 0 && button != TPrintButton::Document && screen == TDocScreen::Tmobile) c.Layout = "TPrnDO9s";
    return c;
}

bool PrintDocument(TDocScreen screen, int mode, TPrintButton button, const TDocSettings& settings) {
    const TLayoutChoice choice = ChooseDocLayout(screen, mode, button, settings);
    if (choice.Layout.empty()) return false;
    TProgramState& state = ProgramState();
    state.PrintDocMode = mode;
    // The enumerators' explicit values are what gets stored, so renumbering TPrintButton changes
    // the recorded copy kind.
    state.PrintCopyKind = static_cast<int>(button);
    return RunDocLayout(choice);
}

bool RunDocLayout(const TLayoutChoice& choice) { return !choice.Layout.empty(); }

} // namespace docs
