// The dataset protocol on an in-memory dataset: scans, deletes, error retries, calculated
// fields, data-source events, bookmarks, filters and links.
#include "VectorDataSet.h"

#include "platform/fw/DataSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fw;
using fwtest::VectorDataSet;

namespace {

// ID integer, NAME string(20) required when asked.
std::unique_ptr<VectorDataSet> MakeTable(int rows, bool nameRequired = false) {
    auto ds = std::make_unique<VectorDataSet>();
    ds->AddFieldDef("ID", ftInteger);
    ds->AddFieldDef("NAME", ftString, 20, nameRequired);
    ds->Open();
    // Rows are loaded with controls disabled, so a table of any size fills without an event per
    // row, and enabling afterwards pairs with this call.
    ds->DisableControls();
    // Row k holds ID k and NAME "Nk", so in a fresh table the ID also tells the row's position.
    // With rows 0 the loop does not run and the table is returned open and empty.
    for (int k = 1; k <= rows; ++k) ds->AppendRecord({k, "N" + std::to_string(k)});
    ds->EnableControls();
    // Appending leaves the cursor on the last row added. The tests count their moves from row 1.
    ds->First();
    return ds;
}

// Records what a data link is told.
class LogLink : public TDataLink {
public:
    // The link keeps only a reference, so the log has to outlive it. The tests declare the log
    // before the link for that reason.
    explicit LogLink(std::vector<std::string>& log) : log_(log) {}
    using TDataLink::FirstRecord;

protected:
    // The overrides only log and do not call the TDataLink versions. The order of entries in the
    // log is therefore the order in which the link was told.
    void ActiveChanged() override { log_.push_back("ActiveChanged"); }
    void CheckBrowseMode() override { log_.push_back("CheckBrowseMode"); }
    void DataSetChanged() override { log_.push_back("DataSetChanged"); }
    void DataSetScrolled(int distance) override { log_.push_back("DataSetScrolled(" + std::to_string(distance) + ")"); }
    void EditingChanged() override { log_.push_back("EditingChanged"); }
    void LayoutChanged() override { log_.push_back("LayoutChanged"); }
    // A null field stands for the whole record and is logged as "-". A change to one field logs
    // its name, as in "RecordChanged(NAME)".
    void RecordChanged(TField* field) override {
        log_.push_back("RecordChanged(" + (field ? field->FieldName() : std::string("-")) + ")");
    }
    void UpdateData() override { log_.push_back("UpdateData"); }

private:
    std::vector<std::string>& log_;
};

// Only the states these tests can name are spelled out. A state outside these four gives "Other",
// which would show up as a mismatch in an expected log.
const char* StateName(TDataSetState s) {
    switch (s) {
    case dsInactive: return "Inactive";
    case dsBrowse: return "Browse";
    case dsEdit: return "Edit";
    case dsInsert: return "Insert";
    default: return "Other";
    }
}

} // namespace

TEST(DataSet, ScanOfTenThousandRowsVisitsEachOnceAndEofOnlyAfterTheLast) {
    auto ds = MakeTable(10000);
    // Reopening starts the scan from what Open itself leaves, without a call to First.
    ds->Close();
    ds->Open();
    std::vector<int> seen;
    while (!ds->Eof()) {
        seen.push_back(ds->FieldByName("ID")->AsInteger());
        // On row 10000 the loop is still running, so Eof is still false there. It turns true only
        // with the Next that finds no further row.
        if (seen.size() == 10000) {
            EXPECT_EQ(ds->RecNo(), 10000);
        }
        ds->Next();
    }
    // The count is asserted, not just expected, because the loop below indexes 10000 elements.
    ASSERT_EQ(seen.size(), 10000u);
    for (int k = 0; k < 10000; ++k) ASSERT_EQ(seen[static_cast<size_t>(k)], k + 1);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10000); // Next at the end stays on the last row
    EXPECT_EQ(ds->RecordCount(), 10000);
    // Backwards with a bigger window too.
    std::vector<std::string> log;
    TDataSource src;
    src.SetDataSet(ds.get());
    LogLink grid(log);
    // The window size is set before the link joins the source, so the link asks for 20 records
    // from the moment it is attached.
    grid.SetBufferCount(20);
    grid.SetDataSource(&src);
    ds->Last();
    int count = 0;
    int expected = 10000;
    while (!ds->Bof()) {
        // The comparison uses the value before the decrement: 10000 on the first pass, 1 on the
        // last. Bof, like Eof, turns true only when Prior finds nothing before row 1, so row 1 is
        // counted too.
        ASSERT_EQ(ds->FieldByName("ID")->AsInteger(), expected--);
        ++count;
        ds->Prior();
    }
    EXPECT_EQ(count, 10000);
}

TEST(DataSet, DeleteUntilEofEmptiesTheDataSet) {
    // The same deletes run with a window of one record and with one of seven, since the rows
    // buffered after the deleted one must move up in both.
    for (int bufferCount : {1, 7}) {
        auto ds = MakeTable(1000);
        TDataSource src;
        src.SetDataSet(ds.get());
        std::vector<std::string> log;
        LogLink link(log);
        link.SetBufferCount(bufferCount);
        link.SetDataSource(&src);
        ds->First();
        int deletes = 0;
        while (!ds->Eof()) {
            ds->Delete();
            ++deletes;
            // If Eof never came, the loop would not end. The assert stops it at delete 1001.
            ASSERT_LE(deletes, 1000);
        }
        EXPECT_EQ(deletes, 1000);
        EXPECT_EQ(ds->StoredCount(), 0);
        EXPECT_TRUE(ds->IsEmpty());
        // With no row left there is nothing to delete, and the call raises an error instead of
        // doing nothing.
        EXPECT_THROW(ds->Delete(), EDatabaseError);
    }
    // Deleting from the middle lands on the next row.
    auto ds = MakeTable(5);
    // From row 1 this goes to ID 3. Deleting it leaves 1, 2, 4, 5 with the cursor on 4.
    ds->MoveBy(2);
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    // The last row, ID 5, has no next row to land on, so the delete falls back to the one before
    // it, ID 4. Eof stays false because a row is still current.
    ds->Last();
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(ds->Eof());
}

TEST(DataSet, PostErrorRetryPostsOnceAbortIsSilentFailRaises) {
    // The table starts empty and NAME is required, so a post without a NAME fails and reaches
    // OnPostError.
    auto ds = MakeTable(0, true);
    int calls = 0;
    // Each failed attempt calls the handler once, and daRetry makes the same Post try again. Calls
    // 1 and 2 change nothing, call 3 fills NAME, and the fourth attempt succeeds. That gives three
    // calls but one AfterPost and one stored row.
    ds->OnPostError = [&](TDataSet* d, EDatabaseError& e, TDataAction& action) {
        ++calls;
        EXPECT_STREQ(e.what(), "Field 'NAME' must have a value");
        if (calls < 3) {
            action = daRetry; // still empty: fails again
            return;
        }
        d->FieldByName("NAME")->SetAsString("filled");
        action = daRetry;
    };
    int afterPost = 0;
    ds->AfterPost = [&](TDataSet*) { ++afterPost; };
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    ds->Post();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(afterPost, 1);
    EXPECT_EQ(ds->StoredCount(), 1);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "filled");

    // daAbort turns the failure into EAbort, so the caller sees that exception and not the
    // database error.
    ds->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(2);
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsInsert); // the record as typed stays
    // Without a handler the original error reaches the caller. The record with ID 2 is still in
    // insert mode, so it can be posted again without typing it anew.
    ds->OnPostError = nullptr;
    try {
        ds->Post();
        FAIL() << "post without NAME succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'NAME' must have a value");
    }
    // Cancel drops the record with ID 2, so the stored count and the AfterPost count stay at what
    // the first post left.
    ds->Cancel();
    EXPECT_EQ(ds->StoredCount(), 1);
    EXPECT_EQ(afterPost, 1);
}

TEST(DataSet, CheckBrowseModePostsAModifiedRecordAndCancelsAnUntouchedOne) {
    auto ds = MakeTable(3);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("changed");
    ds->Next(); // forces browse mode: posts
    ds->First();
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "changed");
    ds->Append(); // untouched insert
    ds->First();  // cancelled, not posted
    // Still three rows: the untouched insert was never stored.
    EXPECT_EQ(ds->StoredCount(), 3);
    EXPECT_THROW(ds->Post(), EDatabaseError); // browse: "Dataset not in edit or insert mode"
    try {
        ds->FieldByName("NAME")->SetAsString("x");
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
}

TEST(DataSet, CalculatedFieldsFireOncePerRowInReadingOrder) {
    // With 0 no data source is attached at all. With 20 a link holds a window of records, which
    // must not cause extra or reordered calculations.
    for (int bufferCount : {0, 20}) {
        VectorDataSet ds;
        ds.AddFieldDef("ID", ftInteger);
        auto* id = new TIntegerField(&ds);
        id->SetFieldName("ID");
        id->SetDataSet(&ds);
        // TWICE has no field definition behind it, unlike ID. Its value comes from OnCalcFields
        // alone.
        auto* twice = new TIntegerField(&ds);
        twice->SetFieldName("TWICE");
        twice->SetFieldKind(fkCalculated);
        twice->SetDataSet(&ds);
        ds.Open();
        // The rows are stored before OnCalcFields is set, so loading them adds nothing to the
        // order list.
        for (int k = 1; k <= 100; ++k) ds.AppendRecord({k});
        ds.Close();

        std::vector<int> order;
        ds.OnCalcFields = [&](TDataSet* d) {
            int v = d->FieldByName("ID")->AsInteger();
            order.push_back(v);
            d->FieldByName("TWICE")->SetAsInteger(v * 2);
        };
        TDataSource src;
        std::vector<std::string> log;
        LogLink grid(log);
        if (bufferCount > 0) {
            src.SetDataSet(&ds);
            grid.SetBufferCount(bufferCount);
            grid.SetDataSource(&src);
        }
        // The handler is already in place, so calculations made while opening are counted as well.
        ds.Open();
        int rows = 0;
        while (!ds.Eof()) {
            EXPECT_EQ(ds.FieldByName("TWICE")->AsInteger(), ds.FieldByName("ID")->AsInteger() * 2);
            ++rows;
            ds.Next();
        }
        EXPECT_EQ(rows, 100);
        // 100 calls for 100 rows means that reading TWICE does not calculate it again and that no
        // row is calculated twice as the window moves.
        ASSERT_EQ(order.size(), 100u) << "buffer count " << bufferCount;
        for (int k = 0; k < 100; ++k) EXPECT_EQ(order[static_cast<size_t>(k)], k + 1);
        ds.Close();
        // The handler captures the order list by reference, and that list is declared after ds and
        // so destroyed before it. Clearing the handler leaves ds nothing that refers to it.
        ds.OnCalcFields = nullptr;
    }
}

TEST(DataSet, DataSourceEventsOnScrollEditAndPost) {
    auto ds = MakeTable(3);
    std::vector<std::string> log;
    TDataSource src;
    src.OnDataChange = [&](TDataSource*, TField* f) {
        log.push_back("DataChange(" + (f ? f->FieldName() : std::string("-")) + ")");
    };
    src.OnStateChange = [&](TObject* s) {
        // The event passes its sender as a plain TObject. Here it is src, so the cast back to
        // TDataSource holds.
        log.push_back(std::string("StateChange(") + StateName(static_cast<TDataSource*>(s)->State()) + ")");
    };
    src.OnUpdateData = [&](TObject*) { log.push_back("OnUpdateData"); };
    LogLink link(log);
    // The link joins while the source still has no dataset, so the log below comes from attaching
    // the open dataset. In it the link hears ActiveChanged before the source's own events fire.
    link.SetDataSource(&src);
    src.SetDataSet(ds.get());
    EXPECT_EQ(log, (std::vector<std::string>{"ActiveChanged", "StateChange(Browse)", "DataChange(-)"}));
    ds->BeforeScroll = [&](TDataSet*) { log.push_back("BeforeScroll"); };
    ds->AfterScroll = [&](TDataSet*) { log.push_back("AfterScroll"); };
    ds->BeforeEdit = [&](TDataSet*) { log.push_back("BeforeEdit"); };
    ds->AfterEdit = [&](TDataSet*) { log.push_back("AfterEdit"); };
    ds->BeforePost = [&](TDataSet*) { log.push_back("BeforePost"); };
    ds->AfterPost = [&](TDataSet*) { log.push_back("AfterPost"); };

    log.clear();
    ds->Next();
    // The link is asked to leave edit mode before BeforeScroll, and AfterScroll comes once link
    // and source have heard of the move. The distance is 1 for one row forward.
    EXPECT_EQ(log, (std::vector<std::string>{"CheckBrowseMode", "BeforeScroll", "DataSetScrolled(1)", "DataChange(-)",
                                             "AfterScroll"}));
    log.clear();
    ds->Edit();
    // The state change is announced first, then the record as a whole with no field named, and
    // AfterEdit closes the sequence.
    EXPECT_EQ(log, (std::vector<std::string>{"CheckBrowseMode", "BeforeEdit", "EditingChanged", "StateChange(Edit)",
                                             "RecordChanged(-)", "DataChange(-)", "AfterEdit"}));
    log.clear();
    ds->FieldByName("NAME")->SetAsString("new");
    EXPECT_EQ(log, (std::vector<std::string>{"RecordChanged(NAME)", "DataChange(NAME)"}));
    log.clear();
    ds->Post();
    // UpdateData comes ahead of CheckBrowseMode and BeforePost, so a link can still put its
    // pending input into the record being posted. The state is back to Browse before
    // DataSetChanged goes out.
    EXPECT_EQ(log, (std::vector<std::string>{"UpdateData", "OnUpdateData", "CheckBrowseMode", "BeforePost",
                                             "EditingChanged", "StateChange(Browse)", "DataSetChanged",
                                             "DataChange(-)", "AfterPost"}));
    EXPECT_EQ(ds->FieldByName("NAME")->AsString(), "new");
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    log.clear();
    ds->Close();
    // Closing sends the active and state changes but no DataChange.
    EXPECT_EQ(log, (std::vector<std::string>{"ActiveChanged", "StateChange(Inactive)"}));
}

TEST(DataSet, DisabledControlsHearNothingAndEnableSendsOneDataSetChange) {
    auto ds = MakeTable(5);
    std::vector<std::string> log;
    TDataSource src;
    src.SetDataSet(ds.get());
    src.OnDataChange = [&](TDataSource*, TField*) { log.push_back("DataChange"); };
    LogLink link(log);
    link.SetDataSource(&src);
    log.clear();
    ds->DisableControls();
    // Disabling nests. Two calls here need two EnableControls, and the first of those stays silent
    // with controls still disabled.
    ds->DisableControls();
    ds->Next();
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("quiet");
    ds->Post();
    ds->Last();
    ds->EnableControls();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->EnableControls();
    EXPECT_FALSE(ds->ControlsDisabled());
    // The move, edit, post and jump to the last row collapse into a single change. EditingChanged
    // is absent because the state is Browse again, as it was when controls were disabled.
    EXPECT_EQ(log, (std::vector<std::string>{"DataSetChanged", "DataChange"}));
    // A state change while disabled is announced on enable.
    log.clear();
    ds->DisableControls();
    ds->Edit();
    ds->EnableControls();
    // Here the dataset is still in Edit on enabling, unlike in the Browse it was disabled in, so
    // EditingChanged is sent ahead of the data set change.
    EXPECT_EQ(log, (std::vector<std::string>{"EditingChanged", "DataSetChanged", "DataChange"}));
}

// Events the dataset sends while nobody watches still leave what it keeps of them: a close while
// controls are disabled makes the enable announce a layout change (to a source that joined
// meanwhile), and a property change asks for the definitions again.
TEST(DataSet, EventsNobodyHearsStillLeaveTheirMark) {
    auto ds = MakeTable(3);
    ds->DisableControls();
    ds->Close();
    ds->Open();
    std::vector<std::string> log;
    TDataSource src;
    // The source joins after the close and reopen, so it cannot have heard them. The layout change
    // below can come only from what the dataset remembered.
    src.SetDataSet(ds.get());
    LogLink link(log);
    link.SetDataSource(&src);
    log.clear();
    ds->EnableControls();
    EXPECT_EQ(log, (std::vector<std::string>{"LayoutChanged"}));
    // Enabled again with nothing closed meanwhile: a plain data set change.
    ds->DisableControls();
    ds->Next();
    log.clear();
    ds->EnableControls();
    EXPECT_EQ(log, (std::vector<std::string>{"DataSetChanged"}));

    auto lone = MakeTable(2);
    // The flag is set by hand so that the event has something to reset. No data source is attached
    // to this dataset.
    lone->FieldDefs().SetUpdated(true);
    lone->DataEvent(dePropertyChange, 0);
    EXPECT_FALSE(lone->FieldDefs().Updated());
}

TEST(DataSet, BookmarksReturnAndCompare) {
    auto ds = MakeTable(6);
    EXPECT_EQ(ds->BookmarkSize(), 8);
    // From row 1 the two moves lead to rows 2 and 5, which the names b2 and b5 refer to.
    ds->MoveBy(1);
    TBookmark b2 = ds->GetBookmark();
    ds->MoveBy(3);
    TBookmark b5 = ds->GetBookmark();
    ds->First();
    ds->GotoBookmark(b5);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);
    ds->GotoBookmark(b2);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds->RecNo(), 2);
    // This is a second bookmark taken on the same row. It compares equal to b2 although it was
    // obtained separately.
    TBookmark again = ds->GetBookmark();
    EXPECT_EQ(ds->CompareBookmarks(b2, again), 0);
    EXPECT_EQ(ds->CompareBookmarks(b2, b5), -1);
    EXPECT_EQ(ds->CompareBookmarks(b5, b2), 1);
    // An empty bookmark sorts after a filled one, and two empty ones are equal.
    EXPECT_EQ(ds->CompareBookmarks({}, b2), 1);
    EXPECT_EQ(ds->CompareBookmarks(b2, {}), -1);
    EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
    EXPECT_TRUE(ds->BookmarkValid(b5));
    ds->Append();
    EXPECT_TRUE(ds->GetBookmark().empty()); // an inserted record has none
    EXPECT_EQ(ds->RecNo(), -1);
    ds->Cancel();
    ds->GotoBookmark(b5);
    ds->Delete();
    // Once its row is deleted the bookmark is no longer valid, and going to it raises an error
    // instead of landing on the row that took its place.
    EXPECT_FALSE(ds->BookmarkValid(b5));
    EXPECT_THROW(ds->GotoBookmark(b5), EDatabaseError);
}

TEST(DataSet, InsertGoesBeforeTheCurrentRowAndAppendToTheEnd) {
    auto ds = MakeTable(3);
    ds->Next();
    ds->Insert();
    // The cursor was on ID 2, so 15 goes between 1 and 2. It stays current after the post, and
    // InsertRecord therefore puts 16 before 15.
    ds->FieldByName("ID")->SetAsInteger(15);
    ds->Post();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 15);
    ds->InsertRecord({16, "sixteen"});
    ds->AppendRecord({99, Variant::Null()});
    // AppendRecord leaves the new row current, so this reads the NAME of ID 99.
    EXPECT_TRUE(ds->FieldByName("NAME")->IsNull());
    std::vector<int> ids;
    for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 16, 15, 2, 3, 99}));
}

TEST(DataSet, FiltersAndFindRecord) {
    auto ds = MakeTable(10);
    auto even = [](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 2 == 0; };
    // Unfiltered: FindFirst / FindNext apply the handler for the search only.
    ds->SetOnFilterRecord(even);
    EXPECT_TRUE(ds->FindFirst());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(ds->FindNext());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_TRUE(ds->FindLast());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
    // No even ID follows 10. The search fails, Found turns false and the cursor stays where it
    // was.
    EXPECT_FALSE(ds->FindNext());
    EXPECT_FALSE(ds->Found());
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
    ds->First();
    ds->Next();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    ds->Next();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3); // the filter was for the search only

    ds->SetFiltered(true);
    std::vector<int> ids;
    // The loop has no First: turning the filter on has already moved to the first accepted row, ID
    // 2.
    for (; !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{2, 4, 6, 8, 10}));
    // Setting Filtered to the value it has still goes to the first record.
    ds->SetFiltered(true);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
    ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() > 8; });
    // Replacing the handler while filtered applies it at once and goes to the first row it
    // accepts. IDs 9 and 10 pass the test for more than 8.
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 9);
    // A handler that throws is reported and leaves the record as it decided.
    std::vector<std::string> reported;
    // Exceptions from a filter handler do not reach the caller of the dataset but come here, where
    // they are rethrown to read their text.
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    ds->SetOnFilterRecord([](TDataSet*, bool& accept) {
        // The refusal is set before the throw, so each of the ten rows is left out and each
        // reports one error.
        accept = false;
        throw EDatabaseError("handler failed");
    });
    EXPECT_TRUE(ds->IsEmpty());
    // The handler holds a reference to the local list of reports, so it is removed before the test
    // ends.
    SetApplicationExceptionHandler(nullptr);
    EXPECT_EQ(reported.size(), 10u);
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 10);
}

TEST(DataSet, MasterLinkFollowsTheMasterAndCircularLinksAreRefused) {
    auto master = MakeTable(3);
    VectorDataSet detail;
    detail.AddFieldDef("ID", ftInteger);
    detail.Open();
    TDataSource masterSrc;
    masterSrc.SetDataSet(master.get());
    TMasterDataLink link(&detail);
    std::vector<int> seen;
    link.OnMasterChange = [&](TObject* sender) {
        auto* l = static_cast<TMasterDataLink*>(sender);
        // The link resolves its field names on the master, so this is the ID of the master's
        // current row.
        seen.push_back(l->Fields().at(0)->AsInteger());
    };
    int disabled = 0;
    link.OnMasterDisable = [&](TObject*) { ++disabled; };
    link.SetDataSource(&masterSrc);
    EXPECT_EQ(disabled, 1); // active without master fields
    // Naming the field turns the link into a working one and reports the current row, ID 1. The
    // two moves below add 2 and 3.
    link.SetFieldNames("ID");
    detail.MasterSource = &masterSrc;
    master->Next();
    master->Next();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Closing the master fires the disable event a second time.
    master->Close();
    EXPECT_EQ(disabled, 2);

    // detail's master is masterSrc; pointing masterSrc at detail would close the circle.
    try {
        masterSrc.SetDataSet(&detail);
        FAIL() << "circular link accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
    }
    // A named source puts its name and a colon before the same message.
    masterSrc.SetName("DataSource1");
    try {
        masterSrc.SetDataSet(&detail);
        FAIL() << "circular link accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "DataSource1: Circular datalinks are not allowed");
    }
    // masterSrc leads to the master and not back to detail, so this is no link to itself.
    // detailSrc below shows detail directly, which counts as linked.
    EXPECT_TRUE(detail.IsLinkedTo(&masterSrc) == false);
    TDataSource detailSrc;
    detailSrc.SetDataSet(&detail);
    EXPECT_TRUE(detail.IsLinkedTo(&detailSrc));
    // The refused calls left the source on its former dataset.
    EXPECT_EQ(masterSrc.DataSet(), master.get());
}

TEST(DataSet, ClosedDataSetAndUnknownFieldErrors) {
    VectorDataSet ds;
    ds.AddFieldDef("ID", ftInteger);
    try {
        ds.Next();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
    }
    ds.Open();
    try {
        ds.FieldByName("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'x' not found");
    }
    EXPECT_EQ(ds.FindField("id"), ds.FieldByName("ID")); // names ignore case
    // Definitions can be added only while the dataset is closed, as at the top of this test.
    try {
        ds.AddFieldDef("MORE", ftInteger);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
    }
    ds.Close();
    // Once the dataset has a name, its errors begin with it. The same failed lookup gave the bare
    // message above.
    ds.SetName("Table1");
    ds.Open();
    try {
        ds.FieldByName("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Field 'x' not found");
    }
}

TEST(DataSet, BlobStreamsAndMemoFields) {
    VectorDataSet ds;
    ds.AddFieldDef("ID", ftInteger);
    ds.AddFieldDef("NOTE", ftMemo);
    ds.Open();
    ds.Append();
    auto* note = static_cast<TBlobField*>(ds.FieldByName("NOTE"));
    EXPECT_TRUE(note->IsNull());
    // The length is given because the text has a zero byte inside, where a plain C string would
    // end after 18 characters. The 23 bytes are 8 + 2 + 8 + 1 + 3 = 22 plus the literal's own
    // terminating zero, which becomes part of the value.
    note->SetAsString(std::string("line one\r\nline two\0end", 23));
    ds.Post();
    EXPECT_EQ(note->AsString(), std::string("line one\r\nline two\0end", 23));
    EXPECT_EQ(note->BlobSize(), 23);
    // The display text does not show the content, only whether there is any: capitals for a filled
    // memo, "(Memo)" for a null one.
    EXPECT_EQ(note->DisplayText(), "(MEMO)");
    // The dataset is in browse mode after the post, and a stream for writing needs edit or insert
    // mode.
    EXPECT_THROW(ds.CreateBlobStream(note, bmWrite), EDatabaseError);
    ds.Edit();
    {
        // The inner block destroys the stream before Post runs.
        auto s = ds.CreateBlobStream(note, bmReadWrite);
        // The stream opens on the existing content, so moving to the end makes the write add to
        // the text instead of replacing its start.
        s->Seek(int64_t{0}, soEnd);
        s->WriteString("!");
    }
    ds.Post();
    EXPECT_EQ(note->AsString().back(), '!');
    ds.Edit();
    note->Clear();
    ds.Post();
    EXPECT_TRUE(note->IsNull());
    EXPECT_EQ(note->DisplayText(), "(Memo)");
}
