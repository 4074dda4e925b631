#pragma once
// The logic of a document screen, without widgets: the general document screen (modes 1 to 8)
// and the assorted-sale screen (modes 1 and 2) are this class with their own configuration; the
// credit-note, consignment and point-of-sale screens build on its parts.
//
// It owns the window's database component (a DatabaseName no other component has, so that every
// dataset of the window runs on the window's own connection and inside its own transactions),
// the browse list of the mode's series, the shown document's header and lines, the settings
// copies, the kept mode, the header state, and the state of every toolbar button. The Qt form
// only shows this state and forwards the user's actions; tests drive the class directly.
//
// Invariants:
// - The kept mode is DocMode as it stood at the first activation and never changes afterwards.
// - The browse list holds only numbers of the kept mode's head, in number order.
// - Edit and delete stay hidden for user levels above 3 whatever toolbar state follows.
// - While the header state is "normal" the shown header is the browse list's current row.
#include "app/documents/DocEntry.h"
#include "app/documents/DocKind.h"
#include "app/documents/DocRows.h"
#include "app/documents/DocServices.h"
#include "app/documents/DocStore.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace docs {

struct TProductPick;
struct TTotals;

// What the set-up by mode puts on the screen.
struct TModeSetup {
    QString Caption;
    QString PartyCodeLabel, PartyNameLabel;
    // Captions of the document, receipt and set print buttons (SpeedButton9, 10, 7).
    QString Print9, Print10, Print7;
    bool Print10Visible = true, Print7Visible = true;
    QString RefLabel;
    // The bill-discount box and its label.
    bool BillDiscountVisible = true;
    // The totals panel's discount line.
    bool DiscountLineVisible = true;
    // The totals panel's VAT line; empty: as the form was designed (shown).
    std::optional<bool> VatLineVisible;
    // The salesperson's label.
    QString SalesLabel;
};

// The general document screen's set-up of modes 1 to 8; std::out_of_range for another mode.
TModeSetup GeneralModeSetup(int mode);

// The toolbar, left to right.
enum class TTool { Find, New, Edit, Delete, Navigator, Cancel, Save, Print9, Print10, Print7, Close, LineButtons };
inline constexpr int kToolCount = 12;

struct TToolState {
    bool Visible = true;
    bool Enabled = true;
};

// The pages the screen shows (the help and add-party pages never show).
enum class TDocPage { Document, Find, PartyFind };

// The search of the find page, by the column chosen.
enum class TFindBy { Number, Date, Name };

// The search of the party find page and of the line panel's product list: by code or by name.
enum class TSearchBy { Code, Name };

// The party shown with the document.
struct TPartyRecord {
    std::string CUST_NO, CUST_NAME, CUST_CARD, CUST_BIRTH, CUST_GROUP, CUST_CRE;
    double CUST_DISC = 0;
    std::string CUST_ADD1, CUST_ADD2, CUST_ADD4, CUST_ZIP, CUST_TEL, CUST_FAX;
};

// What differs between the screens built on this logic.
struct TDocScreenConfig {
    TDocScreen Screen = TDocScreen::Tmobile;
    // The modes the screen takes.
    int FirstMode = 1, LastMode = 8;
    // The base of the window's database name.
    const char* DatabaseBase = "d_mobile";
    std::function<TModeSetup(int mode)> Setup = GeneralModeSetup;
    // The order of the shown document's lines.
    const char* LineOrder = "inv_no";
    // The find button empties and focuses the search box.
    bool FindClearsSearch = true;
    // Enter on a product code or name that no product has shows " ไม่พบรายการนี้ .." (otherwise
    // nothing happens until the line is accepted).
    bool ProductNotFoundMessage = true;
    // A line delete the engine refused shows "ไม่สามารถบันทึกข้อมูลได้ได้ ..." (otherwise it is
    // rolled back silently and the screen shows the stored lines).
    bool LineDeleteFailureMessage = false;
};

class TDocScreenLogic {
public:
    // Creation: the window's component gets the program-wide file, connection limit and
    // multi-user switch.
    explicit TDocScreenLogic(TDocScreenConfig config = {});
    virtual ~TDocScreenLogic();
    TDocScreenLogic(const TDocScreenLogic&) = delete;
    TDocScreenLogic& operator=(const TDocScreenLogic&) = delete;

    // The first activation: kept mode, settings, open flag, set-up by mode, lists, browse list
    // (its last document shown), the rights of the user level. A mode the screen does not take
    // raises std::out_of_range.
    void FirstActivate();
    // Closing: the open flag cleared, the datasets and the connection closed.
    void Close();
    bool Activated() const { return activated_; }

    // ---- state the form shows ------------------------------------------------------------------
    int ScreenMode() const { return mode_; }
    const TDocKind& Kind() const { return DocKind(mode_); }
    const TModeSetup& Setup() const { return setup_; }
    const TDocSettings& Settings() const { return settings_; }
    // The head of the kept mode's numbers.
    std::string Head() const { return DocHead(Kind(), settings_); }
    THeaderState HeaderState() const { return headerState_; }
    TToolState Tool(TTool tool) const { return tools_[static_cast<size_t>(tool)]; }
    bool ToolbarPanelVisible() const { return toolbarVisible_; }
    // Off while a line is entered.
    bool ToolbarPanelEnabled() const { return lineState_ == THeaderState::Normal; }
    TDocPage Page() const { return page_; }
    // The salesperson names of the list, in its order.
    const QStringList& SalesNames() const { return salesNames_; }
    // The totals panel's VAT line: as set up by mode, then by the kind of each document shown
    // (shown for VAT kinds, hidden for the others).
    bool VatLineVisible() const { return vatLineVisible_; }
    // The credit-term box's text.
    const QString& TermText() const { return termText_; }

    // The number of the salesperson of that name (letter case aside) in the salesperson list;
    // empty when the list has no such name (a save then refuses the salesperson rather than
    // take whichever row the list stood on).
    std::optional<std::string> SalesmanNoByName(const QString& name);

    // The shown document.
    const THeaderRow& Header() const { return header_; }
    const TPartyRecord& Party() const { return party_; }
    // True when the browse list has a row (the mode has a document).
    bool HasDocument() const;

    // ---- the toolbar --------------------------------------------------------------------------
    // Browsing: new, close, find, delete, edit on; cancel, save off; navigator shown; print by mode.
    void EnableBrowseToolbar();
    // 1 header being added or edited; 4 after a cancel or a delete; 5 after a header save.
    void SetToolbarState(int state);

    // ---- the browse list ----------------------------------------------------------------------
    // Opens the mode's series in number order on its last row (which shows that document).
    void OpenDocList();
    TKVXQuery& Browse() { return *q_master_; }
    fw::TDataSource& DataMaster() { return *dataMaster_; }
    TKVXQuery& Lines() { return *table4_; }
    fw::TDataSource& DataLines() { return *dataLines_; }
    void First();
    void Prior();
    void Next();
    void Last();

    // ---- the find page ------------------------------------------------------------------------
    void OpenFind();
    // The title of the browse grid's third column.
    QString PartyColumnTitle() const;
    TFindBy FindBy() const { return findBy_; }
    // The choice: empties the search box.
    void SetFindBy(TFindBy by);
    const QString& SearchText() const { return searchText_; }
    void SetSearchText(const QString& text) { searchText_ = text; }
    // Enter in the search box: the first row of the list whose chosen column begins with the
    // text (letter case matching) becomes current. True when one did.
    bool FindDocument();
    // A click in the grid (or Enter there): the current row's value of the chosen column goes
    // into the search box.
    void TakeGridValue();
    // "กลับรายการหลัก".
    void ReturnFromFind();

    // ---- header entry -------------------------------------------------------------------------
    // The header boxes; the form writes what was typed into them before each action.
    THeaderBoxes& HeaderBoxes() { return headerBoxes_; }
    // "เพิ่ม": a new header with a provisional number, today's date, the mode's tax rate and
    // nothing of the document shown before.
    void NewHeader();
    // "แก้ไข": the shown header becomes editable (the line buttons hide).
    void EditHeader();
    // "ไม่บันทึก": nothing written; the newest document of the mode is shown.
    void CancelHeader();
    // Enter in the party code box.
    TPartyLookup PartyByCode();
    // "ใช้ข้อมูลนี้" of the party find page: by code (exact) or by name (whole name; a name
    // prefix for suppliers).
    TPartyLookup PickParty(const QString& text, bool byName);
    // ---- the party find page (Enter in the empty party code box opens it) ------------------------
    fw::TDataSource& DataParties() { return *dataParties_; }
    TSearchBy PartyFindBy() const { return partyFindBy_; }
    // The choice: empties the search box.
    void SetPartyFindBy(TSearchBy by);
    const QString& PartySearchText() const { return partySearch_; }
    void SetPartySearchText(const QString& text) { partySearch_ = text; }
    // Enter in the search box: the list row whose code equals the text (letter case aside) or
    // whose name begins with it (letter case matching) becomes current, and the current row's
    // code or name goes into the box. True when a row matched.
    bool FindPartyInList();
    // A click in the party list: the current row's code or name goes into the search box.
    void TakePartyGridValue();
    // "ยกเลิก": back to the document, nothing chosen.
    void CancelPartyFind();
    // "ใช้ข้อมูลนี้": the party of the search box by the choice (PickParty).
    TPartyLookup UsePartyFound();

    // A click on the salesperson or term box: the salesperson of the box's name.
    void PickSalesperson();
    // The due date from the date and term boxes.
    void UpdateDueDate();
    // "บันทึก": checks the boxes (each refusal shows its message and writes nothing), computes the
    // totals, numbers a new header and writes it. True when written.
    bool SaveHeader();
    // "ลบ": refused while the document has lines; asks twice. True when deleted.
    bool DeleteDocument();

    // ---- line entry ---------------------------------------------------------------------------
    THeaderState LineState() const { return lineState_; }
    bool LinePanelVisible() const { return lineState_ != THeaderState::Normal; }
    TLineBoxes& LineBoxes() { return lineBoxes_; }
    TLineKind LineKind() const { return lineKind_; }
    // "เพิ่ม" under the lines: the panel opens for a new line.
    bool AddLine();
    // "แก้ไข" under the lines: the panel opens with the current line.
    bool EditLine();
    // Enter in the code box: the product of that code (or the first whose name begins with the
    // box's text, when searching by name), or a free-text line for an empty box. False when no
    // product matches (" ไม่พบรายการนี้ .." shown where the screen shows it).
    bool LookupProduct();
    // The product list beside the panel and the search choice ("รหัสสินค้า", "ชื่อสินค้า").
    fw::TDataSource& DataProducts() { return *dataProducts_; }
    TSearchBy ProductFindBy() const { return productFindBy_; }
    void SetProductFindBy(TSearchBy by);
    // A click or Enter on the product list: its current row's code (or name, by the choice) goes
    // into the code box and that row's product is shown; Enter also sets the quantity to 1.
    bool PickListedProduct(bool enter);
    // The picture of the product shown (a placeholder when its file is missing; empty when there
    // is neither), and the note the panel shows beside it ("ไม่พบรูป ..." when missing).
    const QImage& LinePicture() const { return linePicture_; }
    const QString& LinePictureNote() const { return linePictureNote_; }
    // The mix group of the product shown on the panel.
    QString LineMixGroup() const;
    // Enter in or leaving the quantity box: the price of the quantity's level (sales of a product).
    void QtyPriceLevel();
    // "ตกลง": the stock test and the number checks, then the line and the header's totals in one
    // transaction. True when saved. After a new line the panel opens empty for the next one.
    virtual bool AcceptLine();
    // "จบ/ยกเลิก": the panel closes; nothing saved.
    void EndLines();
    // "ลบ" under the lines: the current line and the header's totals in one transaction.
    virtual bool DeleteLine();
    // The totals of the shown document's stored lines with the bill-discount box.
    TTotals CurrentTotals();

    // Runs inside a line save or delete after the line is written and before the header's totals;
    // an exception thrown here rolls the whole save back (tests inject engine failures here).
    std::function<void()> OnLineWritten;

    TKVXDatabase& Database() { return *database_; }
    TDocStore& Store() { return *store_; }

    // Runs after the state the form shows has changed (a document shown, the toolbar, the page).
    std::function<void()> OnChanged;

protected:
    // The load of the browse list's current row (every change of it).
    virtual void ShowCurrentDocument();
    void Changed();
    // The statement that writes a new (edit false) or edited line from its parameters.
    virtual std::string LineWriteSql(bool edit) const;
    // After a line and its header totals were saved (their transaction committed).
    virtual void AfterLineSaved(const TLineRow& line);
    // Inside a line delete's transaction, after the delete statement and before the header's
    // totals; an exception rolls the delete back.
    virtual void InsideLineDelete(const TLineRow& deleted);
    // The shown document's lines opened anew after a write (the edited line current again): in
    // entry order; a screen listing its lines in another order reopens them so.
    virtual void ReopenLines();
    // Runs `writeLine`, then rewrites the header's totals from the document's lines as the
    // transaction sees them, all in one transaction on the window's connection (rolled back on
    // any exception). The lines are reopened afterwards. True when committed.
    bool WriteLineAndTotals(const std::function<void()>& writeLine, const std::string& invNo);
    TToolState& ToolRef(TTool tool) { return tools_[static_cast<size_t>(tool)]; }

    TDocScreenConfig config_;
    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<TDocStore> store_;
    // The datasets, under the names the screens give them.
    std::unique_ptr<TKVXQuery> q_master_, table4_, list_cust_, list_sale_, list_part_;
    std::unique_ptr<fw::TDataSource> dataMaster_, dataLines_, dataParties_, dataProducts_;

    bool activated_ = false;
    int mode_ = 0;
    TModeSetup setup_;
    TDocSettings settings_;
    THeaderState headerState_ = THeaderState::Normal;
    std::array<TToolState, kToolCount> tools_{};
    bool toolbarVisible_ = true;
    TDocPage page_ = TDocPage::Document;
    QStringList salesNames_;
    QString termText_;
    bool vatLineVisible_ = true;
    THeaderRow header_;
    TPartyRecord party_;
    std::string provisionalNumber_;
    TFindBy findBy_ = TFindBy::Number;
    QString searchText_;

    THeaderBoxes headerBoxes_;
    THeaderState lineState_ = THeaderState::Normal;
    THeaderState lineEntryMode_ = THeaderState::Normal;
    TLineBoxes lineBoxes_;
    TLineKind lineKind_ = TLineKind::FreeText;
    TLineRow line_;
    // The product of the line entered.
    std::unique_ptr<TProductPick> product_;
    double stockOnHand_ = 0, oldQty_ = 0;
    TSearchBy partyFindBy_ = TSearchBy::Name;
    QString partySearch_;
    TSearchBy productFindBy_ = TSearchBy::Code;
    QImage linePicture_;
    QString linePictureNote_;

    // The product row's values on the panel (a product line), as the product lookups show it.
    void ShowLineProduct(const TKVXQuery& row);

private:
    void ShowHeaderBoxes();
    void TakeParty(const TKVXQuery& row);
    TPartyLookup PartyFound(bool found, bool keepRef);
    void OpenLinePanel();
    bool SaveLine(const TLineRow& line);
    void PrintButtonsByMode();
    void OpenLists();
    void LoadParty(const std::string& custNo);
};

} // namespace docs
