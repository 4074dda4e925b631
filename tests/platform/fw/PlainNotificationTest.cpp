// Fields a definition makes are passed by in an owner's insert/remove broadcast while their
// Notification would do nothing (no lookup dataset, no components of their own, no free
// notifications). Whatever else hears the broadcast must hear it as before, and a field that
// does have something to do must still be told.
#include "VectorDataSet.h"

#include "platform/fw/Classes.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/FieldDefs.h"
#include "platform/fw/Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fw;

namespace {

class Recorder : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<std::string>* log = nullptr;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (log != nullptr) log->push_back(Name() + (op == opInsert ? "+" : "-") + c->Name());
    }
};

// The owner tree: Form owns the dataset D, a lookup dataset L, a recorder R; fields made from
// D's definitions (D's fields) are owned by Form too, one of them owning a recorder of its own.
TEST(PlainNotification, FieldsMadeByDefinitionsStillHearWhatConcernsThem) {
    std::vector<std::string> log;
    TComponent form;
    auto* d = new fwtest::VectorDataSet(&form);
    d->SetName("D");
    d->AddFieldDef("A", ftString, 10);
    d->AddFieldDef("B", ftInteger);
    d->AddFieldDef("C", ftString, 5);
    auto* lookup = new fwtest::VectorDataSet(&form);
    lookup->SetName("L");
    auto* recorder = new Recorder(&form);
    recorder->SetName("R");
    recorder->log = &log;
    d->FieldDefs().Update();
    ASSERT_EQ(d->FieldDefs().Count(), 3);
    TField* plain = d->FieldDefs().Items(0)->CreateField(&form);
    TField* withLookup = d->FieldDefs().Items(1)->CreateField(&form);
    TField* withChild = d->FieldDefs().Items(2)->CreateField(&form);
    auto* inner = new Recorder(withChild);
    inner->SetName("Inner");
    inner->log = &log;
    withLookup->SetLookupDataSet(lookup);
    log.clear();

    // Every other component hears an insertion and a removal, including the recorder a made
    // field owns.
    auto* x = new TComponent(&form);
    x->SetName("X");
    form.RemoveComponent(x);
    // (named after it joined: the insertion is heard before the name)
    EXPECT_EQ(log, (std::vector<std::string>{"Inner+", "R+", "Inner-X", "R-X"}));
    delete x;

    // The lookup dataset leaving the owner tree reaches the field that looks up in it.
    log.clear();
    form.RemoveComponent(lookup);
    EXPECT_EQ(withLookup->LookupDataSet(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"Inner-L", "R-L"}));
    // Set again while outside, and taken back by the field: later removals pass it by as they
    // pass by the plain one, which still takes part in nothing.
    withLookup->SetLookupDataSet(lookup);
    form.InsertComponent(lookup);
    withLookup->SetLookupDataSet(nullptr);
    form.RemoveComponent(lookup);
    EXPECT_EQ(withLookup->LookupDataSet(), nullptr);
    EXPECT_EQ(plain->LookupDataSet(), nullptr);
    delete lookup;

    // A lookup dataset destroyed while still in the tree: the field forgets it.
    auto* lookup2 = new fwtest::VectorDataSet(&form);
    lookup2->SetName("L2");
    withLookup->SetLookupDataSet(lookup2);
    delete lookup2;
    EXPECT_EQ(withLookup->LookupDataSet(), nullptr);
    recorder->log = nullptr;
    inner->log = nullptr;
}

// A dataset re-opened many times with default fields and a data source owned by it: the fields
// the dataset shows and the components it owns are the same as with fields made new each time.
TEST(PlainNotification, ReopenedDefaultFieldsLeaveTheSameComponents) {
    for (bool fresh : {true, false}) {
        TDataSet::FreshOpens = fresh;
        std::vector<std::string> log;
        TComponent form;
        auto* d = new fwtest::VectorDataSet(&form);
        d->SetName("D");
        for (const char* name : {"A", "B", "C"}) d->AddFieldDef(name, ftInteger);
        auto* recorder = new Recorder(d);
        recorder->SetName("R");
        recorder->log = &log;
        for (int round = 0; round < 3; ++round) {
            d->Open();
            ASSERT_EQ(d->FieldCount(), 3);
            EXPECT_EQ(d->ComponentCount(), 4) << fresh;
            d->Close();
            EXPECT_EQ(d->ComponentCount(), 1) << fresh;
        }
        // Each field joins and leaves the dataset's components: the recorder hears each time.
        EXPECT_EQ(log.size(), 3u * 2u * 3u) << fresh;
        recorder->log = nullptr;
    }
    TDataSet::FreshOpens = false;
}

} // namespace
