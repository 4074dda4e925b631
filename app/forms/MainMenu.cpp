// The main menu's definition and its construction on a menu bar.
#include "app/forms/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>

namespace quorforms {

namespace {

// Members left out of the braces keep the defaults of TMenuItemDef: enabled, visible, no
// separator, no hint. The braces fill the struct by position, so reordering its members silently
// changes what these helpers set.
TMenuItemDef Item(int depth, const char* name, const char* caption) { return {depth, name, caption}; }
// Hidden items stay in the definition and are still built, so code that looks one up by name finds
// its action. They are disabled too unless the last argument says otherwise: N62 passes true, so
// making it visible is enough to make it usable.
TMenuItemDef Hidden(int depth, const char* name, const char* caption, bool enabled = false) {
    return {depth, name, caption, enabled, false};
}
// The separator belongs to the item that follows it. The three flags are enabled, visible and
// separatorBefore, in that order.
TMenuItemDef After(int depth, const char* name, const char* caption) { return {depth, name, caption, true, true, true}; }
// The separator flag comes last here but is stored before the hint, in the member order of the
// struct.
TMenuItemDef Hinted(int depth, const char* name, const char* caption, const char* hint, bool separator = false) {
    return {depth, name, caption, true, true, separator, hint};
}

// The list is flat: order and depth alone make the tree, so moving a row can give it another
// parent. Depth may rise by one step at a time, because the builder hangs an item of depth 2 on
// the latest submenu of depth 1. A child of a hidden submenu, such as N14 under mmoutstock_old,
// needs no hiding of its own.
std::vector<TMenuItemDef> MakeDefinition() {
    return {
        Item(0, "Serv", ""),
        Item(0, "mmlogin", "เริ่ม / เลิก"),
        Item(1, "mmlogin1", "Login / Logout"),
        After(1, "EXIT1", "เ&ลิกการทำงาน ( EXIT )"),
        Item(0, "mmback", "รายการ"),
        Item(1, "mminstock", "ซื้อ / รับสินค้าเข้า STOCK"),
        Item(2, "N38", "ภาษีเหมาจ่าย"),
        Item(2, "N40", "ภาษีมูลค่าเพิ่ม"),
        Hidden(1, "mmoutstock_old", "ขาย / จำหน่าย"),
        Item(2, "N14", "ภาษีเหมาจ่าย"),
        Item(2, "N18", "ภาษีมูลค่าเพิ่ม"),
        Item(1, "mmoutstock", "ขาย / จำหน่าย"),
        Item(2, "N43", "ภาษีเหมาจ่าย"),
        Item(2, "N49", "ภาษีมูลค่าเพิ่ม"),
        Hinted(1, "mmcredit_note1", "ใบลดหนี้ / ใบกำกับภาษี",
               "ฝากขายโดยใบกำกับภาษีเลย เมื่อมีการขายได้แล้วจึงจะทำการลดหนี้"),
        After(1, "mmorder", "ใบสั่งซื้อ"),
        Item(2, "N35", "ภาษีเหมาจ่าย"),
        Item(2, "N42", "ภาษีมูลค่าเพิ่ม"),
        Item(1, "mmquotation", "ใบเสนอราคา"),
        Item(2, "N53", "ภาษีเหมาจ่าย"),
        Item(2, "N57", "ภาษีมูลค่าเพิ่ม"),
        After(1, "mmpbill", "ใบวางบิล  (ลูกหนี้)"),
        Item(1, "mmrbill", "รับวางบิล  (เจ้าหนี้)"),
        Hinted(1, "mmcredit_note2", "ใบฝากขาย /  ฝากต่อ",
               "ฝากขายโดยใบฝากขาย เมื่อขายได้แล้วจึงออกใบเสร็จ หรือ ใบกำกับภาษี", true),
        After(1, "mmcash", "เปิดลิ้นชักเก็บเงิน"),
        After(1, "mmdatabase", "เลือกฐานข้อมูล"),
        Item(1, "mmdatatools", "ตรวจสอบ/แก้ไข ฐานข้อมูล"),
        Hidden(1, "mmdelete", "*****ลบข้อมูล"),
        Hidden(0, "mmfront", "ระบบหน้าร้าน"),
        Item(1, "mmpos", "ขาย / จำหน่าย"),
        Item(2, "N26", "ภาษีเหมาจ่าย"),
        Item(2, "N31", "ภาษีมูลค่าเพิ่ม"),
        After(1, "N21", "เปิดลิ้นชักเก็บเงิน"),
        Item(0, "mmref", "ข้อมูลอ้างอิง"),
        Item(1, "N44", "ทะเบียนลูกค้า"),
        Item(1, "N27", "ทะบียนผู้ขาย"),
        Item(1, "N28", "ทะเบียนพนักงาน"),
        Hidden(1, "N62", "ประเภทสินค้า", true),
        After(1, "scale", "ระดับราคาสินค้าสำหรับการขายแบบคละ"),
        Item(1, "N60", "ทะเบียนสินค้าพร้อมรูป"),
        After(1, "moffice", "สถานประกอบการ"),
        Item(1, "N46", "การตั้งค่าระบบ"),
        Item(0, "mmreport", "ระบบรายงาน"),
        Item(1, "N15", "ซื้อ"),
        Item(2, "N29", "รายการซื้อ"),
        Item(2, "N32", "รายงานภาษีซื้อ"),
        Item(1, "N12", "ขาย"),
        Item(2, "N33", "รายการขาย"),
        Item(2, "N34", "รายงานภาษีขาย"),
        Item(1, "mrep_cn1", "ลดหนี้"),
        After(1, "N7", "ลูกค้า"),
        Item(1, "N8", "สินค้า"),
        Hidden(2, "N25", "ทะเบียนสินค้า"),
        Item(2, "N52", "ทะเบียนสินค้า"),
        Hidden(2, "N39", "***สินค้าที่มีการซื้อ / ขาย"),
        Item(2, "N9", "สินค้าที่ซื้อมาก"),
        Item(2, "N10", "สินค้าที่ขายมาก"),
        Item(2, "N41", "สินค้าถึงจุดต้องสั่งซื้อ"),
        Item(1, "N3", "พนักงานขาย"),
        Item(2, "N20", "ทะเบียนพนักงาน"),
        Item(2, "mmsalecom", "ผลงานขาย"),
        After(1, "mmhistory", "ประวัติการซื้อ - ขาย (โดยชื่อลูกค้า)"),
        Item(1, "mmhistory_pro", "ประวัติการซื้อ - ขาย (โดยชื่อสินค้า)"),
        After(1, "mmcust_card", "ค้นหาลูกค้า - SN"),
        Item(1, "mmcust_detail", "ค้นหาลูกค้าและรายละเอียดการซื้อ"),
        Item(1, "mmquery_sn", "ค้นหาสินค้าที่ขายไปแล้วจากชื่อ - รายละเอียด SN"),
        After(1, "mStockCard", "สินค้าและวัตถุดิบ (Stock Card)"),
        Item(1, "mmbalance", "ราคาเฉลี่ยซื้อ - ขาย"),
        Item(1, "N5", "รายรับ - รายจ่าย"),
        Hidden(0, "mmtools", "เครื่องมือ"),
        Hidden(1, "mmtools_database", "จัดการฐานข้อมูล"),
        Hidden(1, "mmtools_cut", "ตัดข้อมูล"),
        {1, "mmtools_optimize", "OPTIMIZE ระบบ", false, false, true},
        Item(0, "mmabout", "Help"),
        Item(1, "N19", "วิธีใช้งาน"),
        Item(1, "LAN1", "คำถามที่ถามบ่อย (FAQ)"),
        Item(1, "CannotReadTHAI1", "Cannot Read THAI"),
        After(1, "N16", "กระดาษแบบฟอร์มที่มีจำหน่าย และใช้ร่วมกับโปรแกรมนี้ได้ทันที"),
        Item(1, "N881161", "  - กระดาษฟอร์ม ขนาด 8.8 * 11 จำนวน 6 ชั้น"),
        Item(1, "N881131", "  - กระดาษฟอร์ม ขนาด 8.8 * 11 จำนวน 3 ชั้น"),
        Item(1, "N88553A41", "  - กระดาษฟอร์ม ขนาด 8.8 * 5.5 นิ้ว จำนวน 3 ชั้น (ขนาดครึ่ง  A4)"),
        After(1, "OLVARENIX1", "เกี่ยวกับเรา"),
    };
}

} // namespace

// The reference stays valid until the program ends, and so do the texts, which are string literals
// that the entries merely point to.
const std::vector<TMenuItemDef>& MainMenuDefinition() {
    // Built on first use (never by a static initialiser), read-only afterwards.
    static const std::vector<TMenuItemDef> definition = MakeDefinition();
    return definition;
}

// Walks the definition once, keeping the latest menu of each depth. For example, mmback sets
// menus[0], mminstock goes into it and becomes menus[1], N38 and N40 are added there, and
// mmoutstock_old then replaces menus[1]. A second call on the same bar would append the whole menu
// again.
void BuildMainMenu(QMenuBar* bar) {
    const auto& defs = MainMenuDefinition();
    // The open menu at each depth (index 0: items of depth 1 go into menus[0]).
    std::vector<QMenu*> menus(3, nullptr);
    for (size_t i = 0; i < defs.size(); ++i) {
        const TMenuItemDef& d = defs[i];
        // Whether an item is a submenu is read from the next entry. The bounds test must come
        // first, since the last entry has no successor. Serv is followed by another item of depth
        // 0, so it becomes a plain action on the bar.
        const bool hasChildren = i + 1 < defs.size() && defs[i + 1].depth > d.depth;
        const QString caption = QString::fromUtf8(d.caption);
        QAction* action = nullptr;
        if (hasChildren) {
            // The bar or the parent menu owns the new menu. That parent chain is also what lets
            // findChildren below reach the nested submenus.
            QMenu* menu = d.depth == 0 ? bar->addMenu(caption) : menus[static_cast<size_t>(d.depth - 1)]->addMenu(caption);
            // The suffix keeps the menu's object name apart from that of its action, which gets
            // the plain name further down.
            menu->setObjectName(QString::fromLatin1(d.name) + QStringLiteral("_menu"));
            // Stored before the next entry is read, because that entry is this menu's first child.
            menus[static_cast<size_t>(d.depth)] = menu;
            // A submenu is represented by its menu action, so the name, hint and state below are
            // set the same way for both kinds of item.
            action = menu->menuAction();
            if (d.separatorBefore && d.depth > 0) {
                QMenu* parent = menus[static_cast<size_t>(d.depth - 1)];
                // addMenu has already appended the action, so the separator has to be inserted in
                // front of it; adding one now would put it after the submenu.
                parent->insertSeparator(action);
            }
        } else if (d.depth == 0) {
            action = bar->addAction(caption);
        } else {
            QMenu* parent = menus[static_cast<size_t>(d.depth - 1)];
            // Here the action does not exist yet, so a separator appended first lands above it.
            if (d.separatorBefore) parent->addSeparator();
            action = parent->addAction(caption);
        }
        action->setObjectName(QString::fromLatin1(d.name));
        if (d.hint) {
            // The tool tip appears beside the item, the status tip goes to a status bar if the
            // window has one.
            action->setToolTip(QString::fromUtf8(d.hint));
            action->setStatusTip(QString::fromUtf8(d.hint));
        }
        action->setEnabled(d.enabled);
        action->setVisible(d.visible);
    }
    // Pictures: the service item is a picture only, "Cannot Read THAI" carries one as well.
    QStyle* style = QApplication::style();
    // Serv has an empty caption, so without this icon there would be nothing to see on the bar.
    for (QAction* a : bar->actions())
        if (a->objectName() == QLatin1String("Serv")) a->setIcon(style->standardIcon(QStyle::SP_DialogHelpButton));
    for (QMenu* menu : bar->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("CannotReadTHAI1"))
                a->setIcon(style->standardIcon(QStyle::SP_MessageBoxQuestion));
    // QMenu leaves out its actions' tool tips by default; without this the hints set above would
    // not pop up.
    for (QMenu* menu : bar->findChildren<QMenu*>()) menu->setToolTipsVisible(true);
}

} // namespace quorforms
