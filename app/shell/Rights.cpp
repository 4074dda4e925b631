// The rights table by user level, applied to the main window by name.
#include "app/shell/Rights.h"

namespace rights {

namespace {

// The marks are positional: "111010", the row of mmoutstock, enables levels 1, 2, 3 and 5 and
// leaves out level 4 and level 0.
ui::TLevelRight Row(std::initializer_list<const char*> items, const char* levels) {
    ui::TLevelRight r;
    for (const char* i : items) r.items << QString::fromLatin1(i);
    r.levels = QString::fromLatin1(levels);
    return r;
}

} // namespace

const std::vector<ui::TLevelRight>& MenuRights() {
    // Built once, on the first call, so the returned reference stays valid for the rest of the
    // program. The mark for level 0 comes last, and only the first row sets it, which keeps the
    // login item usable while nobody is logged in.
    static const std::vector<ui::TLevelRight> table = {
        Row({"mmlogin", "mmback", "mmabout"}, "111111"),
        Row({"mminstock"}, "111100"),
        Row({"mmoutstock"}, "111010"),
        Row({"mmorder", "mmquotation"}, "111100"),
        Row({"mmpbill", "mmrbill"}, "111000"),
        Row({"mmcredit_note1", "mmcredit_note2"}, "111000"),
        Row({"mmcash"}, "111100"),
        Row({"mmdatatools"}, "111110"),
        Row({"mmdatabase"}, "100000"),
        Row({"mmfront"}, "100010"),
        Row({"mmref"}, "111000"),
        Row({"mmreport"}, "110000"),
        Row({"mmtools"}, "100000"),
        Row({"SpeedButton1", "SpeedButton2", "SpeedButton5", "SpeedButton6", "SpeedButton8", "SpeedButton9"},
            "111100"),
        Row({"SpeedButton3", "SpeedButton4"}, "111110"),
    };
    return table;
}

// The level is not remembered here, so a change of level takes effect in the window only through
// another call.
void ApplyMenuRights(const QObject* mainWindow, int level) {
    ui::ApplyLevelRights(mainWindow, MenuRights(), level, ui::TRightMode::Enable);
}

} // namespace rights
