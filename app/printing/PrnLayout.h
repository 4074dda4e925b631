#pragma once
// A document layout of the sale document family: a band report whose print preparation reads the
// document named by the print request over the layout's own database connection, computes the
// totals from the lines with the document library's one function, and sets titles, captions and
// visible elements from the family's tables (PrnTables.h).
//
// Invariants:
// - The preparation runs at every print or preview (the report's beforePrint) and starts from the
//   design: nothing of an earlier print survives in the page.
// - Totals are recomputed from the lines; the header's stored totals are never read.
// - The totals' values and the amount in words print only on the last page; earlier pages carry
//   the footer without them.
// - A started layout frees itself (TPrnLayout::Start); one that is not started is owned by its
//   creator.
#include "app/documents/CreditTotals.h"
#include "app/documents/DocLines.h"
#include "app/documents/DocRows.h"
#include "app/printing/PrnTables.h"
#include "platform/report/Report.h"

#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabase;
class QWidget;

namespace prn {

// What a layout prints: the print request's copy.
struct TPrintRequest {
    QString DocNo;
    int Mode = 0;
    int CopyKind = 1;  // 0 document set without title, 1 the document, 2 receipt
};

// The stored document as the layout read it.
struct TPrnDocument {
    bool HeaderFound = false;
    docs::THeaderRow Header;
    std::vector<docs::TLineRow> Lines;
    std::map<std::string, QString> Party;     // upper-case column -> text
    std::map<std::string, QString> Settings;  // upper-case column -> text
    QImage Logo;
    // Of a credit note: the value of each tax invoice its lines refer to.
    std::map<std::string, double> ReferencedValues;
};

// Reads the document of the request with the layout's statements on an open connection.
TPrnDocument ReadDocument(TKVXDatabase& database, const TLayoutInfo& layout, const TPrintRequest& request,
                          const QString& appPath);

// The totals a layout prints: the document library's totals for the modes the member computes,
// zeros for any other mode.
docs::TTotals LayoutTotals(const TLayoutInfo& layout, int mode, const TPrnDocument& doc);

// "ABCD2000123" -> "ABCD-2-000123": characters 1-4, 5 and 6-11, cut by position (a shorter
// number gives what it has).
QString HyphenatedDocNo(const QString& docNo);
// The amount in words between "<" and ">": the amount formatted "#######0.00" and read back.
QString AmountInWords(fw::Currency amount);
// Trim as the framework does it: only characters up to the blank.
QString TrimBlank(const QString& text);

// The business header's texts from the settings row (upper-case columns): the address (each part
// trimmed and followed by one blank, also when empty), the contact line (" Tel. ", " Fax. ",
// " Email : " with each value that is not empty; without the first blank on the half page) and
// the tax-ID line (empty without a tax number).
using TSettings = std::map<std::string, QString>;
QString BusinessAddress(const TSettings& settings);
QString ContactLine(const TSettings& settings, bool leadingBlank);
QString TaxIdLine(const TSettings& settings);

// A font of the layouts by the face name they give (mapped to an installed Thai font when drawn).
report::FontStyle Face(const char* family, double pt, bool bold = false, bool italic = false);

// Previews (preview true) or prints a report that `release` frees with whatever owns it: when the
// preview closes or the print ends, and at once when no preview opens, the print fails (after
// showing why) or an error raises. The report must not be touched after this returns.
void StartAndRelease(report::Report& report, const std::function<void()>& release, bool preview,
                     QWidget* parent = nullptr);

class TPrnLayout {
public:
    // Requires: the program state names the data folder (the connection copies its settings).
    explicit TPrnLayout(TLayoutId id);
    ~TPrnLayout();
    TPrnLayout(const TPrnLayout&) = delete;
    TPrnLayout& operator=(const TPrnLayout&) = delete;

    // Layouts alive in the process (a started layout that has freed itself is no longer counted).
    static int LiveCount();

    const TLayoutInfo& Info() const { return info_; }
    report::Report& Report() { return *report_; }

    // The request the next preparation prints; by default the program's print request, copied
    // when the preparation starts.
    void SetRequest(const TPrintRequest& request) { request_ = request; hasRequest_ = true; }
    // Reads from this document instead of the database (the tool and tests of a snapshot).
    void SetDocument(const TPrnDocument& doc) { fixedDoc_ = std::make_unique<TPrnDocument>(doc); }

    // What the last preparation read and computed.
    const TPrnDocument& Document() const { return doc_; }
    const docs::TTotals& Totals() const { return totals_; }
    // Of the credit-note layout.
    const docs::TCreditTotals& CreditTotals() const { return creditTotals_; }

    // Runs the preparation and paginates (an engine error raises).
    const report::PageModel& Prepare() { return report_->Prepare(); }

    // Previews (preview true) or prints (a failed print shows why); the layout then belongs to
    // itself and is freed when the preview closes or the print ends, and at once when the
    // preparation fails.
    static void Start(std::unique_ptr<TPrnLayout> layout, bool preview, QWidget* parent = nullptr);

private:
    void Build();
    void BuildLetter();
    void BuildBilingual();
    void BuildHalf();
    void BuildCredit();
    void BeforePrint();
    void PrepareLetter();
    void PrepareBilingual();
    void PrepareHalf();
    void PrepareCredit();
    // The Letter designs' head: the logo, the two title rows and the business header; then, when
    // preparing, the business header's texts, the party's address on two rows and the logo switch.
    void AddLetterHead(report::Band& header);
    void PrepareLetterHead();
    // The business header's texts: name, address, contact line and tax identification.
    void PrepareBusinessHeader();
    void SetText(const char* name, const QString& text);
    void Show(std::initializer_list<const char*> names, bool visible);
    QString Setting(const char* column) const;
    QString Party(const char* column) const;  // trimmed
    void KeepForLastPage(const char* name);

    const TLayoutInfo& info_;
    std::unique_ptr<report::Report> report_;
    std::unique_ptr<report::TableDataSet> lines_;
    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<TPrnDocument> fixedDoc_;
    TPrintRequest request_;
    bool hasRequest_ = false;
    TPrnDocument doc_;
    docs::TTotals totals_;
    docs::TCreditTotals creditTotals_;
    int mode_ = 0;
    int copyKind_ = 0;
    // The design's texts and visibility, restored at the start of every preparation.
    std::map<report::Element*, std::pair<QString, bool>> design_;
    std::map<report::Element*, double> designLeft_;
    // Footer texts that print on the last page only, and the lines placed so far.
    std::map<report::Label*, QString> lastPageTexts_;
    int linesPlaced_ = 0;
};

} // namespace prn
