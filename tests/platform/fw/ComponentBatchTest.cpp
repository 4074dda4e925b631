// Components joining and leaving an owner in a batch (a dataset's default fields at open and
// close) are heard by whatever has something to hear exactly as when the owner's components are
// walked at every join and leave (TComponentBatch::WalkEachTime, the way before): components that
// join in the middle of a batch, fields that own a component of their own, and the fields, events
// and components a caller of a re-opened dataset sees.
#include "ComponentRecorder.h"
#include "VectorDataSet.h"

#include "platform/fw/Classes.h"
#include "platform/fw/ComponentBatch.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/FieldDefs.h"
#include "platform/fw/Fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fw;

namespace {

using fwtest::Recorder;

struct WalkSwitch {
    explicit WalkSwitch(bool on) { TComponentBatch::WalkEachTime = on; }
    ~WalkSwitch() { TComponentBatch::WalkEachTime = false; }
};

// Six plain fields (made by definitions, named F0..F5 as components after they join) of an owner;
// `withInner` gives F2 a recorder of its own. In one batch: F5 and F4 leave, a recorder R joins,
// a plain field G joins, F0 leaves. What every recorder heard, in order.
std::vector<std::string> RunBatch(bool walkEachTime, bool withInner) {
    WalkSwitch walk(walkEachTime);
    std::vector<std::string> log;
    fwtest::VectorDataSet defs;
    for (int k = 0; k < 7; ++k) defs.AddFieldDef("D" + std::to_string(k), ftInteger);
    defs.FieldDefs().Update();
    TComponent owner;
    std::vector<TField*> fields;
    for (int k = 0; k < 6; ++k) {
        fields.push_back(defs.FieldDefs().Items(k)->CreateField(&owner));
        fields.back()->SetName("F" + std::to_string(k));
    }
    if (withInner) new Recorder(fields[2], "Inner", log);
    TField* g = defs.FieldDefs().Items(6)->CreateField(nullptr);
    g->SetName("G");
    log.push_back("start");
    {
        TComponentBatch batch(&owner);
        owner.RemoveComponent(fields[5]);
        owner.RemoveComponent(fields[4]);
        // Named before it joins, so that its own join is heard under its name.
        owner.InsertComponent(new Recorder(nullptr, "R", log));
        owner.InsertComponent(g);
        owner.RemoveComponent(fields[0]);
    }
    // After the batch every component is walked again.
    owner.RemoveComponent(fields[1]);
    for (TField* f : {fields[5], fields[4], fields[0], fields[1]}) delete f;
    std::vector<std::string> heard = log;
    return heard;
}

TEST(ComponentBatch, JoinsAndLeavesAreHeardAsWhenWalkedEachTime) {
    struct Case {
        bool withInner;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        // Only plain fields until R joins: R hears its own join and everything after it.
        {false, {"start", "R+R", "R+G", "R-F0", "R-F1"}},
        // F2's recorder hears every join and leave (the batch walks from the first).
        {true,
         {"start", "Inner-F5", "Inner-F4", "R+R", "Inner+R", "R+G", "Inner+G", "R-F0", "Inner-F0", "R-F1",
          "Inner-F1"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = RunBatch(true, c.withInner);
        EXPECT_EQ(before, c.heard) << c.withInner;
        EXPECT_EQ(RunBatch(false, c.withInner), before) << c.withInner;
    }
}

// Every event a data link of the dataset receives, in order.
class RecordingLink : public TDataLink {
public:
    explicit RecordingLink(std::string& log) : log_(log) {}
    void DataEvent(TDataEvent event, intptr_t info) override {
        log_ += " e" + std::to_string(event);
        TDataLink::DataEvent(event, info);
    }
    void ActiveChanged() override { log_ += " active" + std::to_string(Active()); }

private:
    std::string& log_;
};

// A dataset of `width` columns (a form owns it and its data source; with `recorder` the dataset
// owns a recorder) opened, read, closed and changed in between. The transcript holds what a caller sees:
// the components, the fields and their values, which field objects came back, the events a data
// link and a data source see, and what the recorder heard.
std::string RunDataSet(bool walkEachTime, int width, bool recorder, bool freeNotified) {
    WalkSwitch walk(walkEachTime);
    std::string out;
    std::vector<std::string> heard;
    TComponent form;
    auto* d = new fwtest::VectorDataSet(&form);
    for (int k = 0; k < width; ++k) d->AddFieldDef("C" + std::to_string(k), k % 2 ? ftString : ftInteger, k % 2 ? 8 : 0);
    auto* source = new TDataSource(&form);
    source->SetDataSet(d);
    source->OnStateChange = [&out](TObject*) { out += " state"; };
    RecordingLink link(out);
    link.SetDataSource(source);
    if (recorder) new Recorder(d, "R", heard);
    Recorder watcher(nullptr, "W", heard);
    std::vector<TField*> lastFields;
    for (int round = 0; round < 4; ++round) {
        d->Open();
        if (round == 0) {
            d->Append();
            for (int k = 0; k < width; ++k) d->Fields()[k]->SetAsString(std::to_string(k * 3 + 1));
            d->Post();
        }
        out += "\nround " + std::to_string(round) + " components " + std::to_string(d->ComponentCount()) + ":";
        for (int k = 0; k < d->ComponentCount(); ++k) out += " " + d->Components(k)->ClassName();
        for (int k = 0; k < d->FieldCount(); ++k) {
            TField* f = d->Fields()[k];
            const bool same = k < static_cast<int>(lastFields.size()) && lastFields[static_cast<size_t>(k)] == f;
            out += "\n  " + f->FieldName() + " " + f->ClassName() + " '" + f->AsString() + "' owner" +
                   std::to_string(f->Owner() == d) + " index" + std::to_string(f->Index()) + " same" +
                   std::to_string(same);
        }
        lastFields.assign(d->Fields().begin(), d->Fields().end());
        // A caller's free notification on a field: the field is still kept, and hears.
        if (freeNotified && round == 1) watcher.FreeNotification(d->Fields()[0]);
        // A setting changed by a caller: the fields are made new at the next open.
        if (round == 2) d->Fields()[width - 1]->SetDisplayLabel("changed");
        d->Close();
        out += "\n  closed components " + std::to_string(d->ComponentCount());
    }
    out += "\nheard:";
    for (const std::string& h : heard) out += " " + h;
    link.SetDataSource(nullptr);
    return out;
}

TEST(ComponentBatch, ReopenedDataSetsShowWhatTheWayBeforeShows) {
    for (int width : {2, 4, 9}) {
        for (bool recorder : {false, true}) {
            for (bool freeNotified : {false, true}) {
                const std::string before = RunDataSet(true, width, recorder, freeNotified);
                const std::string now = RunDataSet(false, width, recorder, freeNotified);
                EXPECT_EQ(now, before) << width << recorder << freeNotified;
                // The fields came back at the second open and were made new after the change.
                EXPECT_NE(before.find("round 1 components"), std::string::npos);
                EXPECT_NE(before.find("C0 TIntegerField '1' owner1 index0 same1"), std::string::npos) << before;
                if (recorder) {
                    EXPECT_NE(before.find("R+"), std::string::npos) << before;
                }
            }
        }
    }
}

} // namespace
