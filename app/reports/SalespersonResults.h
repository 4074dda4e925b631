#pragma once
// Salesperson results: the sale-side documents of a date range (by document date or by due date)
// for all salespeople or for one name, each with its commission at the salesperson's current
// rate, the sales and commission totals, the names found by the last run over all salespeople,
// and the two layouts: the printed results list and the staff register.
//
// Invariants:
// - Commission of a document = its amount before VAT as a currency value x rate / 100, rounded to
//   the nearest ten-thousandth; a document whose salesperson has no staff row has no rate and 0.
// - Totals are currency sums over the rows listed.
// - The flags and totals belong to one results object (one window): a second window never
//   changes what the first shows or prints.
// - The name filter reaches the statement as a parameter only.
#include "app/reports/ReportSql.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TKVXDatabase;

namespace reports {

struct TCommissionRow {
    QString InvNo, InvDate, DueDate, SaleName, CustName, SaleNo;
    double Total = 0;     // the document's amount before VAT
    bool HasRate = false; // the salesperson has a staff row
    double SaleCom = 0;   // the rate in percent
    fw::Currency ValueCom;
};

// The commission of an amount at a rate in percent.
fw::Currency Commission(double total, double ratePercent);

class TSalespersonResults {
public:
    enum TBasis { DocumentDate = 0, DueDate = 1 };
    enum TScope { AllSalespeople = 0, OneSalesperson = 1 };

    explicit TSalespersonResults(TKVXDatabase& database) : database_(database) {}

    // The range, as dd/mm/yyyy texts.
    QString BeginText, EndText;

    TBasis Basis() const { return basis_; }
    TScope Scope() const { return scope_; }
    const QString& Name() const { return name_; }
    bool FirstRun() const { return firstRun_; }
    bool HasRows() const { return hasRows_; }
    // The from-date caption of the basis.
    QString DateLabel() const;

    // The run button: scope all, then a load.
    void Run();
    // The scope chosen. Choosing one salesperson before a run that found rows returns false (the
    // caller shows ScopeFirstText()) and goes back to all. Then it loads.
    bool ChooseScope(TScope scope);
    // The basis chosen: scope all, then a load.
    void ChooseBasis(TBasis basis);
    // A name picked from the list: loads that name's documents.
    void ChooseName(const QString& name);
    // Loads (nothing but the totals' refresh before the first run).
    void Load();

    const std::vector<TCommissionRow>& Rows() const { return rows_; }
    const QStringList& Names() const { return names_; }
    fw::Currency SalesTotal() const { return salesTotal_; }
    fw::Currency CommissionTotal() const { return commissionTotal_; }

    // The printed list of the rows as last loaded.
    std::unique_ptr<TListReport> ResultsReport() const;

private:
    std::vector<TCommissionRow> Query(bool oneName) const;

    TKVXDatabase& database_;
    TBasis basis_ = DocumentDate;
    TScope scope_ = AllSalespeople;
    QString name_;
    bool firstRun_ = true;
    bool hasRows_ = false;
    std::vector<TCommissionRow> rows_;
    QStringList names_;
    fw::Currency salesTotal_;
    fw::Currency commissionTotal_;
};

QString ScopeFirstText();  // "ประมวลผลทั้งหมดก่อน ..."

// The staff register: every salesperson in name order with code, name, telephone and rate.
std::unique_ptr<TListReport> StaffListReport(TKVXDatabase& database);

} // namespace reports
