#pragma once
// The purchase and sale histories: the lines of products bought or sold in a date range, of one
// product or party or of all, keyed by product code (Trep_history_pro) or by the party name the
// document header holds (Trep_history_na). One logic, configured per key, without widgets: the
// kind (purchases or sales), the scope, the order, the chosen key and its pick list, the run and
// its sums, and the printed list.
//
// Invariants:
// - Range, key and kind digits reach SQL only as parameters.
// - A purchase line counts when STK_POST is 2 and the number's fifth character is "3" or "4"; a
//   sale line when STK_POST is 1 and it is "1" or "2" (credit notes and consignment slips never).
//   Lines without a product row (free-text lines) are never listed: the lines join `product`.
// - The three tables share INV_NO and TAX_RATE; the fields follow the engine's names for the
//   join: the line's number INV_NO_1, its rate TAX_RATE_1, the header's number INV_NO_12.
// - The sums (quantity, value = the lines' TOTAL) are fixed-point currency and belong to the
//   window.
#include "app/reports/ReportBasics.h"
#include "app/reports/ReportData.h"
#include "platform/report/FwDataSet.h"
#include "platform/report/Report.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace reports {

enum class THistoryKey { Product, Party };

struct THistoryConfig {
    THistoryKey Key = THistoryKey::Product;
    QString ClassName;
    QString DesignCaption;
    QString PurchaseTitle;
    QString SaleTitle;
    const char* KeyParam = "p_pro_no";
    int Left = 0;
    int Top = 0;
};

const THistoryConfig& HistoryConfig(THistoryKey key);

// The message of a run without rows.
QString NoRowsMessage();

class THistoryLogic {
public:
    explicit THistoryLogic(const THistoryConfig& config);
    ~THistoryLogic();
    THistoryLogic(const THistoryLogic&) = delete;
    THistoryLogic& operator=(const THistoryLogic&) = delete;

    const THistoryConfig& Config() const { return config_; }
    TReportData& Data() { return data_; }
    TKVXQuery& List() { return *list_; }
    fw::TDataSource& ListSource() { return listSource_; }

    void FirstActivate();

    // 0 purchases, 1 sales.
    void SetKind(int kind);
    int Kind() const { return kind_; }
    QString Title() const { return kind_ == 1 ? config_.SaleTitle : config_.PurchaseTitle; }
    QString Caption() const { return caption_; }
    QString NameTitle() const;  // "ชื่อผู้ขาย" or "ชื่อลูกค้า"
    QString SearchCaption() const { return searchCaption_; }
    QString ScopeCaption() const;

    // 0 all, 1 one key.
    void SetScope(int scope);
    int Scope() const { return scope_; }
    bool KeyEditable() const { return keyEditable_; }
    bool SearchEnabled() const { return searchEnabled_; }

    // 0 date, 1 number, 2 quantity, 3 price.
    void SetOrder(int order);
    int Order() const { return order_; }

    void SetRange(const TDateRange& range) { range_ = range; }
    const TDateRange& Range() const { return range_; }

    // The key (code page 874): a product code or a party name.
    const std::string& ChosenKey() const { return key_; }
    void SetChosenKey(const std::string& key) { key_ = key; }
    // The key box's text.
    QString KeyText() const { return keyText_; }

    // ---- the pick list ------------------------------------------------------------------
    bool PickShown() const { return pickShown_; }
    void OpenPick();
    // Enter in the pick list's box: positions the list on the first row whose code (byCode) or
    // name begins with `text` (exact case); false when none does (the list stays).
    bool PickLocate(const QString& text, bool byCode);
    // "กลับ": hides the pick list and takes the current row.
    void PickBack(const QString& pickText);
    // Enter in the key box: positions the list by name, takes the row and runs.
    void KeyEnter(const QString& text);

    // ---- run and report -----------------------------------------------------------------
    void Run();
    bool Running() const { return running_; }
    fw::Currency QtySum() const { return qty_.Total(); }
    fw::Currency ValueSum() const { return value_.Total(); }
    QString QtyText() const { return Money(QtySum(), kMoneyMaskShort); }
    QString ValueText() const { return Money(ValueSum(), kMoneyMaskShort); }
    bool ReportEnabled() const { return reportEnabled_; }

    report::Report& Layout() { return *layout_; }
    // The report button: the title, range and total labels, then the preview. The range is
    // the one set now (the pickers at the press), the rows those of the last run.
    void ShowReport(QWidget* parent = nullptr);

    void Close();

    std::function<void()> OnChanged;

private:
    std::vector<std::string> Pieces() const;
    void OpenList();
    bool Locate(const std::string& prefix, const char* field);
    std::string ListField(const char* field) const;
    // The pick list's code and name columns.
    const char* CodeField() const { return config_.Key == THistoryKey::Product ? "PRO_NO" : "CUST_NO"; }
    const char* NameField() const { return config_.Key == THistoryKey::Product ? "PRO_NAME" : "CUST_NAME"; }
    void BuildLayout();
    void Changed() {
        if (OnChanged) OnChanged();
    }

    const THistoryConfig& config_;
    TReportData data_;
    std::unique_ptr<TKVXQuery> list_;
    fw::TDataSource listSource_;
    std::unique_ptr<report::FwDataSet> rows_;
    std::unique_ptr<report::Report> layout_;
    int kind_ = 0;
    int scope_ = 0;
    int order_ = 0;
    bool keyEditable_ = true;
    bool searchEnabled_ = false;
    bool reportEnabled_ = false;
    bool pickShown_ = false;
    bool running_ = false;
    QString caption_;
    QString searchCaption_;
    QString keyText_;
    std::string key_;
    TDateRange range_;
    TCurrencySum qty_;
    TCurrencySum value_;
};

} // namespace reports
