// The program's windows by class name. Each window added to the program registers its factory
// here; the about box is opened by the main window itself.
#include "app/shell/Windows.h"

#include "app/billing/cP_Bill.h"
#include "app/billing/cR_Bill.h"
#include "app/documents/Cmobile.h"
#include "app/documents/Cmobile_mix.h"
#include "app/pos/Cpos_sql.h"
#include "app/documents/ConsignSlipForm.h"
#include "app/documents/CreditNoteForm.h"
#include "app/shell/cMAIN.h"
#include "app/shell/cData_Grenlow_Tools.h"
#include "app/shell/cDelete.h"
#include "app/shell/cRef_Database.h"
#include "app/shell/cRef_Office_Sql.h"
#include "app/shell/cRef_Sys_Sql.h"
#include "app/shell/cRef_Part_Pict.h"
#include "app/shell/cRef_Type.h"
#include "app/shell/cScale.h"
#include "app/shell/cpasswd_full.h"
#include "app/registers/DocSearchForm.h"
#include "app/reports/CustomerLabelsForm.h"
#include "app/server/ProductMoveForm.h"
#include "app/registers/RegisterForm.h"
#include "app/reports/StockSalesWindows.h"
#include "app/reports/HistoryForm.h"
#include "app/reports/ItemReportForm.h"
#include "app/reports/TaxReportForm.h"

// Ties each window's class name to a factory that builds the window. Registering creates no
// window: a constructor runs only when its factory is called. A factory hands back a bare pointer
// and keeps no copy, so the window belongs to whoever asked for it. Most factories need nothing
// from outside, but a few hold a reference to the main window, which must therefore outlive them.
// The names are plain strings the compiler cannot check, so a misspelt one still compiles but
// leaves the intended name without a factory.
void RegisterProgramWindows(TMAIN& main) {
    // This window takes the main window as a constructor argument, so its factory captures main by
    // reference.
    main.RegisterWindow(QStringLiteral("Tpasswd_full"), [&main] { return new Tpasswd_full(main); });
    main.RegisterWindow(QStringLiteral("TRef_Office_Sql"), [] { return new TRef_Office_Sql; });
    main.RegisterWindow(QStringLiteral("TRef_Sys_Sql"), [] { return new TRef_Sys_Sql; });
    main.RegisterWindow(QStringLiteral("TRef_Database"), [] { return new TRef_Database; });
    // The hook is set before the window is handed out, so it is in place for the first tool run.
    // Tdata_tools calls it at the end of each Repair or Compact, and also when the run ends in an
    // exception.
    main.RegisterWindow(QStringLiteral("Tdata_tools"), [&main] {
        auto* tools = new Tdata_tools;
        tools->AfterTool = [&main] { main.ReapplyMenuState(); };
        return tools;
    });
    main.RegisterWindow(QStringLiteral("TDelete"), [] { return new TDelete; });
    main.RegisterWindow(QStringLiteral("Tmobile"), [] { return new Tmobile; });
    main.RegisterWindow(QStringLiteral("Tmobile_mix"), [] { return new Tmobile_mix; });
    main.RegisterWindow(QStringLiteral("Tpos_sql"), [] { return new Tpos_sql; });
    main.RegisterWindow(QStringLiteral("Tcreditnote1"), [] { return new Tcreditnote1; });
    main.RegisterWindow(QStringLiteral("Tcreditnote2"), [] { return new Tcreditnote2; });
    // The registered names leave out the C++ namespace: this one is "TRef_Cust_Sql", not
    // "registers::TRef_Cust_Sql". The same holds for the classes in reports, custlbl and server
    // below.
    main.RegisterWindow(QStringLiteral("TRef_Cust_Sql"), [] { return new registers::TRef_Cust_Sql; });
    main.RegisterWindow(QStringLiteral("TRef_Supply_Sql"), [] { return new registers::TRef_Supply_Sql; });
    main.RegisterWindow(QStringLiteral("TRef_Sale_Sql"), [] { return new registers::TRef_Sale_Sql; });
    main.RegisterWindow(QStringLiteral("TQuery_Cust"), [] { return new registers::TQuery_Cust; });
    main.RegisterWindow(QStringLiteral("TQuery_Cust2"), [] { return new registers::TQuery_Cust2; });
    main.RegisterWindow(QStringLiteral("TQuery_Product"), [] { return new registers::TQuery_Product; });
    main.RegisterWindow(QStringLiteral("TRef_Part_Pict"), [] { return new TRef_Part_Pict; });
    main.RegisterWindow(QStringLiteral("TRef_Type"), [] { return new TRef_Type; });
    main.RegisterWindow(QStringLiteral("Tfscale"), [] { return new Tfscale; });
    main.RegisterWindow(QStringLiteral("TP_Bill2"), [] { return new TP_Bill2; });
    main.RegisterWindow(QStringLiteral("TR_Bill"), [] { return new TR_Bill; });
    // Stock, sales and commission reports.
    main.RegisterWindow(QStringLiteral("TRep_profit"), [] { return new reports::TRep_profit; });
    main.RegisterWindow(QStringLiteral("TfSaleR"), [] { return new reports::TfSaleR; });
    // This entry builds no form of its own. It opens the staff list directly and returns null, so
    // a caller must take null to mean that there is no window left to show. The return type is
    // written out because the lone return of nullptr would otherwise give the lambda the type
    // std::nullptr_t instead of a form pointer.
    main.RegisterWindow(QStringLiteral("TrepSale"), [&main]() -> ui::TForm* {
        reports::OpenStaffList(&main);
        return nullptr;
    });
    main.RegisterWindow(QStringLiteral("TrStock_Card"), [] { return new reports::TrStock_Card; });
    main.RegisterWindow(QStringLiteral("Tfind_product_code"), [] { return new reports::Tfind_product_code; });
    main.RegisterWindow(QStringLiteral("TPoint"), [] { return new reports::TPoint; });
    // Two names share one class here: "TBest_Sale" and "TBest_Buy" both build TBestProductsWindow
    // and differ only in the kind passed to it, Sales or Purchases. A change to that class
    // therefore affects both windows.
    main.RegisterWindow(QStringLiteral("TBest_Sale"),
                        [] { return new reports::TBestProductsWindow(reports::TBestProducts::Sales); });
    main.RegisterWindow(QStringLiteral("TBest_Buy"),
                        [] { return new reports::TBestProductsWindow(reports::TBestProducts::Purchases); });
    main.RegisterWindow(QStringLiteral("TRproduct_Budget"), [] { return new reports::TRproduct_Budget; });
    main.RegisterWindow(QStringLiteral("TsTax"), [] { return new reports::TsTax; });
    main.RegisterWindow(QStringLiteral("TbTax"), [] { return new reports::TbTax; });
    main.RegisterWindow(QStringLiteral("TcnTax"), [] { return new reports::TcnTax; });
    main.RegisterWindow(QStringLiteral("Trbuy_sale"), [] { return new reports::Trbuy_sale; });
    main.RegisterWindow(QStringLiteral("Trep_history_pro"), [] { return new reports::Trep_history_pro; });
    main.RegisterWindow(QStringLiteral("Trep_history_na"), [] { return new reports::Trep_history_na; });
    main.RegisterWindow(QStringLiteral("TCustLBL"), [] { return new custlbl::TCustLBL; });
    // A further window needs its header included above and one more line like these.
    main.RegisterWindow(QStringLiteral("TrPro"), [] { return new server::TrPro; });
}
