// The main window: its form, the start-up, the menu's commands, the single-instance rules of the
// document screens, the cash drawer and the shutdown.
//
// Start-up, in order: the data folder from "app_path.txt"; the program-wide database settings;
// the cash drawer's two settings read once through the window's own database component, which is
// closed again; the toolbar hidden; the menu logged out. A failure while reading is reported with
// the default error report and skips the rest of the reading, but never the logged-out menu: a
// window whose start-up failed must not offer more than one whose start-up succeeded.
#include "app/shell/cMAIN.h"

#include "app/data/QuorSchema.h"
#include "app/forms/MainMenu.h"
#include "app/shell/CashDrawer.h"
#include "app/server/ProductMoveForm.h"
#include "app/shell/Rights.h"
#include "app/shell/cAboutMe.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/fw/Exception.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/Memo.h"
#include "platform/ui/Menus.h"
#include "platform/ui/UiText.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStringList>

#include <exception>

// ---- the settings read at start-up ----------------------------------------------------------

namespace {

// The database component's name in the default session.
const char* const kDatabaseName = "d_main";

// The window's colour (blue-green-red 4210688) and titles.
const QColor kFormColour(0x00, 0x40, 0x40);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Names the menu item whose command runs for the life of the scope.
class TCommandItemScope {
public:
    TCommandItemScope(QString& current, const QString& item) : current_(current), saved_(current) { current_ = item; }
    ~TCommandItemScope() { current_ = saved_; }
    TCommandItemScope(const TCommandItemScope&) = delete;
    TCommandItemScope& operator=(const TCommandItemScope&) = delete;

private:
    QString& current_;
    QString saved_;
};

} // namespace

TStartupSettings ReadStartupSettings(TKVXDatabase& database) {
    // Table1 of the window: a read-only query whose open is the run's first engine connection,
    // where the engine offers to repair a file that was not closed correctly.
    TKVXQuery table1;
    table1.SetDatabaseName(database.DatabaseName());
    table1.SetReadOnly(true);
    table1.SetSQLText(kStartupSettingsSql);
    table1.Open();
    TStartupSettings settings;
    if (!table1.IsEmpty()) {
        settings.CashDrawerSwitch = ui::ToQString(table1.Fields()[0]->AsString());
        settings.DrawerComPort = ui::ToQString(table1.Fields()[1]->AsString());
    }
    table1.Close();
    return settings;
}

namespace mainwin {

QString ShutdownText() {
    return Utf8("       หลังจากปิดโปรแกรมนี้แล้ว  ควรสำรองข้อมูล ด้วย...   ") + QLatin1Char('\n') +
           Utf8("                  อ่านวิธีสำรองข้อมูลได้ที่ HELP");
}

QString DocScreenBusyText() { return Utf8("มีข้อมูลรายการขายเปิดอยู่ กรุณาปิดก่อนทำรายการอื่น"); }

QString DrawerNotAllowedText() { return Utf8("ระบบไม่อนุญาตให้ใช้ลิ้นชักเก็บเงิน..."); }

QString NotAvailableText() { return Utf8("หน้าต่างนี้ยังไม่พร้อมใช้งานในโปรแกรมรุ่นนี้"); }

} // namespace mainwin

// ---- the window ---------------------------------------------------------------------------

TMAIN::TMAIN(TProgramState& state, QWidget* parent)
    : ui::TMainFrame(parent), state_(state), nrComm1_(std::make_unique<serial::TSerialPort>()) {
    setObjectName(QStringLiteral("MAIN"));
    database1_.SetName("Database1");
    database1_.SetDatabaseName(kDatabaseName);
    database1_.MultiUser = true;
    database1_.MaxConnections = 100;
    BuildWindow();
    BindCommands();
    StartUp();
}

TMAIN::~TMAIN() {
    try {
        database1_.Close();
    } catch (...) {
    }
}

void TMAIN::BuildWindow() {
    setWindowTitle(Utf8(" DK Quorvant 4.0  โปรแกรมบริหารค้าปลีก - ค้าส่ง - ฝากขาย"));
    setWindowState(windowState() | Qt::WindowMaximized);
    MdiArea()->setBackground(kFormColour);
    quorforms::BuildMainMenu(menuBar());

    // The toolbar panel: defined disabled and invisible, and hidden again at start-up, so it
    // never shows; the login still switches its buttons.
    panel1_ = new QWidget(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QHBoxLayout(panel1_);
    const char* const hints[] = {"ซื้อเหมาจ่าย", "ซื้อมูลค่าเพิ่ม", "ขายเหมาจ่าย", "ขายมูลค่าเพิ่ม"};
    for (int i : {1, 2, 3, 4, 5, 6, 8, 9, 7}) {
        auto* button = new ui::TSpeedButton(panel1_);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(i));
        if (i <= 4) button->setToolTip(Utf8(hints[i - 1]));
        if (i == 7) button->setVisible(false);
        layout->addWidget(button);
    }
    panel1_->setEnabled(false);
    panel1_->setVisible(false);

    // The box "app_path.txt" is loaded into: hidden and disabled.
    memo1_ = new ui::TMemo(this);
    memo1_->setObjectName(QStringLiteral("Memo1"));
    memo1_->setEnabled(false);
    memo1_->setVisible(false);

    CloseEvents.OnClose = [](ui::TCloseAction&) {
        ui::Dialogs().ShowMessage(mainwin::ShutdownText());
        QCoreApplication::quit();
    };
}

void TMAIN::BindCommands() {
    // Every command knows its item while it runs, so that the windows it makes remember it.
    auto bind = [this](const char* name, ui::TNotifyEvent command) {
        const QString item = QString::fromLatin1(name);
        ui::SetMenuCommand(&ui::MenuItem(this, item), [this, item, command = std::move(command)] {
            TCommandItemScope scope(commandItem_, item);
            command();
        });
    };
    auto window = [this, &bind](const char* name, const char* className) {
        const QString cls = QString::fromLatin1(className);
        bind(name, [this, cls] { OpenNewWindow(cls); });
    };
    auto help = [this, &bind](const char* name, const char* page) {
        const QString p = QString::fromLatin1(page);
        bind(name, [this, p] { OpenHelp(p); });
    };
    auto ruleA = [this, &bind](const char* name, TDocScreen screen, int mode) {
        bind(name, [this, screen, mode] { OpenDocScreen(screen, mode); });
    };
    auto ruleB = [this, &bind](const char* name, int mode) {
        bind(name, [this, mode] { OpenDocScreenAlone(TDocScreen::Tmobile, mode); });
    };

    help("Serv", "Product/product.html");
    window("mmlogin1", "Tpasswd_full");
    bind("EXIT1", [this] { close(); });

    ruleA("N38", TDocScreen::Tmobile, 3);
    ruleA("N40", TDocScreen::Tmobile, 4);
    ruleA("N14", TDocScreen::Tmobile, 1);
    ruleA("N18", TDocScreen::Tmobile, 2);
    ruleA("N43", TDocScreen::Tmobile_mix, 1);
    ruleA("N49", TDocScreen::Tmobile_mix, 2);
    ruleA("mmcredit_note1", TDocScreen::Tcreditnote1, 0);
    ruleB("N35", 5);
    ruleB("N42", 6);
    ruleB("N53", 7);
    ruleB("N57", 8);
    window("mmpbill", "TP_Bill2");
    window("mmrbill", "TR_Bill");
    ruleA("mmcredit_note2", TDocScreen::Tcreditnote2, 9);
    bind("mmcash", [this] { OpenCashDrawer(); });
    window("mmdatabase", "TRef_Database");
    window("mmdatatools", "Tdata_tools");
    window("mmdelete", "TDelete");
    ruleA("N26", TDocScreen::Tpos_sql, 1);
    ruleA("N31", TDocScreen::Tpos_sql, 2);
    bind("N21", [this] { OpenCashDrawer(); });

    window("N44", "TRef_Cust_Sql");
    window("N27", "TRef_Supply_Sql");
    window("N28", "TRef_Sale_Sql");
    window("N62", "TRef_Type");
    window("scale", "Tfscale");
    window("N60", "TRef_Part_Pict");
    window("moffice", "TRef_Office_Sql");
    window("N46", "TRef_Sys_Sql");

    bind("N29", [this] {
        state_.ReportKind = QStringLiteral("0");
        OpenNewWindow(QStringLiteral("Trbuy_sale"));
    });
    window("N32", "TbTax");
    bind("N33", [this] {
        state_.ReportKind = QStringLiteral("1");
        OpenNewWindow(QStringLiteral("Trbuy_sale"));
    });
    window("N34", "TsTax");
    window("mrep_cn1", "TcnTax");
    window("N7", "TCustLBL");
    window("N52", "Tfind_product_code");
    window("N39", "TrPro");
    window("N9", "TBest_Buy");
    window("N10", "TBest_Sale");
    window("N41", "TPoint");
    // The staff list is a report layout: its factory opens the preview and shows no child.
    window("N20", "TrepSale");
    window("mmsalecom", "TfSaleR");
    window("mmhistory", "Trep_history_na");
    window("mmhistory_pro", "Trep_history_pro");
    window("mmcust_card", "TQuery_Cust");
    window("mmcust_detail", "TQuery_Cust2");
    window("mmquery_sn", "TQuery_Product");
    window("mStockCard", "TrStock_Card");
    window("mmbalance", "TRproduct_Budget");
    window("N5", "TRep_profit");

    help("N19", "HB_Quorvant40.html");
    help("LAN1", "FAQ_Quorvant40.html");
    help("CannotReadTHAI1", "Thai_Dudezur/index.html");
    help("N881161", "paper\\paper_long_6.html");
    help("N881131", "paper\\paper_long_3.html");
    help("N88553A41", "paper\\paper_short_3.html");
    bind("OLVARENIX1", [this] { OpenAbout(); });

    // The toolbar's two purchase buttons.
    auto& b1 = ui::Control<ui::TSpeedButton>(this, QStringLiteral("SpeedButton1"));
    auto& b2 = ui::Control<ui::TSpeedButton>(this, QStringLiteral("SpeedButton2"));
    b1.OnClick = [this] { ToolbarDocScreen(3); };
    b2.OnClick = [this] { ToolbarDocScreen(4); };
}

void TMAIN::StartUp() {
    try {
        // 1. The data folder: the text of "app_path.txt" in the working folder.
        const QString pathFile = QDir::current().filePath(QString::fromLatin1(quordata::kAppPathFileName));
        QFile file(pathFile);
        if (!file.open(QIODevice::ReadOnly))
            throw fw::Exception(ui::ToCp874("Cannot open file \"" + QDir::toNativeSeparators(pathFile) + "\". " +
                                            file.errorString()));
        const QByteArray bytes = file.readAll();
        // The folder's name as the file system spells it (UTF-8); a file written as code page 874
        // text is read as such.
        QString text = QString::fromUtf8(bytes);
        if (text.contains(QChar::ReplacementCharacter)) text = ui::ToQString(bytes.toStdString());
        memo1_->SetText(text);
        // 2. The program-wide database settings.
        state_.SetDataFolder(DataFolderFromText(memo1_->Text()));
        state_.DbMaxConnections = 10;
        state_.DbMultiUser = true;
        // 3-6. The window's own component on that file: the drawer's settings, read once.
        state_.ApplyDatabaseSettings(database1_);
        nrComm1_->SetActive(false);
        const TStartupSettings settings = ReadStartupSettings(database1_);
        state_.CashDrawerSwitch = settings.CashDrawerSwitch;
        state_.DrawerComPort = settings.DrawerComPort;
        state_.ApplyDatabaseSettings(database1_);
    } catch (...) {
        ui::ShowException(std::current_exception());
    }
    // 7-8. The toolbar hidden and the menu logged out, whatever happened above.
    panel1_->setVisible(false);
    SetLoggedOutMenu();
    // 9. The connection goes: windows connect their own components.
    try {
        database1_.Close();
    } catch (...) {
        ui::ShowException(std::current_exception());
    }
}

void TMAIN::SetLoggedOutMenu() {
    for (const char* name : {"mmlogin", "mmback", "mmdatatools", "mmabout"})
        ui::SetItemEnabled(this, QString::fromLatin1(name), true);
    for (const char* name : {"mminstock", "mmoutstock", "mmorder", "mmquotation", "mmpbill", "mmrbill",
                             "mmcredit_note1", "mmcredit_note2", "mmcash", "mmdatabase", "mmfront", "mmref",
                             "mmreport", "mmtools"})
        ui::SetItemEnabled(this, QString::fromLatin1(name), false);
    for (int i : {1, 2, 3, 4, 5, 6, 8, 9})
        ui::SetItemEnabled(this, QStringLiteral("SpeedButton%1").arg(i), false);
    rightsLevel_.reset();
    server::ApplyServerMenu(this, std::nullopt);
    CloseWindowsNotAllowed();
}

void TMAIN::ApplyUserRights(int level) {
    rights::ApplyMenuRights(this, level);
    server::ApplyServerMenu(this, level);
    rightsLevel_ = level;
    CloseWindowsNotAllowed();
}

void TMAIN::ReapplyMenuState() {
    if (rightsLevel_)
        ApplyUserRights(*rightsLevel_);
    else
        SetLoggedOutMenu();
}

namespace {
const char* const kOpeningItem = "quorvantOpeningItem";
// Windows of which one at a time is open: a second pick brings the open one to the front. Two
// login windows would let one log out while the other's user panel stayed usable.
const char* const kOneAtATime[] = {"Tpasswd_full"};
} // namespace

QString TMAIN::OpeningItem(const ui::TForm* form) { return form->property(kOpeningItem).toString(); }

void TMAIN::Adopt(ui::TForm* form) {
    form->setProperty(kOpeningItem, commandItem_);
    AddChild(form);
}

void TMAIN::CloseWindowsNotAllowed() {
    for (ui::TForm* child : Children()) {
        const QString item = OpeningItem(child);
        if (item.isEmpty() || ui::ItemReachable(this, item)) continue;
        child->Close();
    }
}

void TMAIN::RegisterWindow(const QString& className, TWindowFactory factory) {
    factories_[className] = std::move(factory);
}

bool TMAIN::HasWindow(const QString& className) const {
    auto it = factories_.find(className);
    return it != factories_.end() && it->second;
}

void TMAIN::SetDrawerPort(std::unique_ptr<serial::TSerialPort> port) { nrComm1_ = std::move(port); }

void TMAIN::OpenNewWindow(const QString& className) {
    if (!HasWindow(className)) {
        ui::Dialogs().Information(mainwin::NotAvailableText() + QStringLiteral(" (") + className + QLatin1Char(')'));
        return;
    }
    for (const char* single : kOneAtATime)
        if (className == QLatin1String(single))
            if (ui::TForm* open = FindOpenWindow(className)) {
                open->BringToFront();
                return;
            }
    ui::TForm* form = factories_.at(className)();
    if (!form) return;
    if (form->objectName().isEmpty()) form->setObjectName(className);
    Adopt(form);
}

ui::TForm* TMAIN::FindOpenWindow(const QString& className) const {
    for (ui::TForm* f : Children())
        if (f->objectName() == className) return f;
    return nullptr;
}

void TMAIN::ShowDocScreen(TDocScreen screen, int mode) {
    const QString cls = DocScreenClassName(screen);
    if (!HasWindow(cls)) {
        OpenNewWindow(cls);  // says that it is not available
        return;
    }
    state_.DocMode = mode;
    OpenNewWindow(cls);
}

void TMAIN::OpenDocScreen(TDocScreen screen, int mode) {
    if (state_.DocScreenOpen(screen)) {
        // The open screen keeps the mode it was made with.
        if (ui::TForm* open = FindOpenWindow(DocScreenClassName(screen)))
            if (QMdiSubWindow* sub = open->SubWindow()) sub->showNormal();
        return;
    }
    ShowDocScreen(screen, mode);
}

void TMAIN::OpenDocScreenAlone(TDocScreen screen, int mode) {
    if (state_.DocScreenOpen(TDocScreen::Tmobile)) {
        ui::Dialogs().ShowMessage(mainwin::DocScreenBusyText());
        return;
    }
    OpenDocScreen(screen, mode);
}

void TMAIN::ToolbarDocScreen(int mode) {
    if (state_.DocScreenOpen(TDocScreen::Tmobile)) {
        if (ui::TForm* open = FindOpenWindow(DocScreenClassName(TDocScreen::Tmobile))) {
            if (QMdiSubWindow* sub = open->SubWindow()) sub->showNormal();
            open->BringToFront();
        }
        return;
    }
    // The same command as the purchase items': its window goes with their rights.
    TCommandItemScope scope(commandItem_, QString::fromLatin1(mode == 3 ? "N38" : "N40"));
    ShowDocScreen(TDocScreen::Tmobile, mode);
}

void TMAIN::OpenHelp(const QString& page) {
    // Whether the desktop could show the page is its own matter.
    (void)ui::OpenHelpPage(page);
}

void TMAIN::OpenCashDrawer() {
    if (state_.CashDrawerSwitch != QLatin1String("1")) {
        ui::Dialogs().ShowMessage(mainwin::DrawerNotAllowedText());
        return;
    }
    KickCashDrawer(*nrComm1_, state_.DrawerComPort);
}

void TMAIN::OpenAbout() {
    Adopt(new TAboutMe(state_));
}
