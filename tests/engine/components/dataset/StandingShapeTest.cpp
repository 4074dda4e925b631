// An open that takes back the default fields its last close parked restores their bind in the same
// step, and a prepared query's open and close change their usage bit alone, against the two general
// steps (switch fw::StandingShapeInSteps). Two components, one each way, run the same random steps:
// queries reopened with the same text or another, mostly prepared (their usage flags shown after
// every close and open), with fields of the caller's own (a calculated and a lookup field) given
// and taken away, filtered by an event now and then, with a data source listening; table components
// edited, posted, cancelled and filtered; while another process alters the tables and makes one
// again with other types. Both must give the same transcript at every step.
#include "ShapeStepsSupport.h"

#include "platform/fw/BoundShapeCount.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class StandingShapeTest : public ShapeStepsTest {
protected:
    StandingShapeTest() : ShapeStepsTest("standing-shape") {}
    ~StandingShapeTest() override { OldWays(false); }

    void OldWays(bool on) override { fw::StandingShapeInSteps = on; }

    void FilterStep(TKVXQuery& q, int own, std::string& out) override {
        if (own == 3) {
            // Every other record by its ID, where the result has one.
            q.SetOnFilterRecord([](fw::TDataSet* d, bool& accept) {
                const fw::TField* id = d->FindField("ID");
                accept = id == nullptr || id->IsNull() || id->AsInteger() % 2 == 0;
            });
            q.SetFiltered(true);
            out += "filtered\n";
        } else if (own == 4 && q.Filtered()) {
            q.SetFiltered(false);
            q.SetOnFilterRecord(nullptr);
            out += "unfiltered\n";
        }
    }

    void AfterOpen(TKVXQuery& q, quortest::SplitMix& rng, std::string& out) override {
        // Closed and opened again as it stands, now and then twice over.
        for (int again = static_cast<int>(rng.Next() % 3); again > 0; --again) {
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " defs " +
                   std::to_string(q.FieldDefs().Count()) + " active " + std::to_string(q.Active()) + "\n";
            q.Open();
            out += Shown(q);
        }
    }

    void TableExtras(TKVXTable& t, int index, std::string& out) override {
        // An edit of the first record shown, cancelled, or posted and posted back (the other
        // way's component must find the table as this one did), and the records read again
        // through a filter on the text column.
        t.First();
        if (!t.Eof()) {
            const std::string was = t.FieldByName("S")->AsString();
            t.Edit();
            t.FieldByName("S")->SetAsString("e" + t.FieldByName("ID")->AsString());
            if (index == 0) {
                t.Post();
                out += "edited " + t.FieldByName("S")->AsString() + "\n";
                t.Edit();
                t.FieldByName("S")->SetAsString(was);
                t.Post();
            } else {
                t.Cancel();
            }
            out += "now " + t.FieldByName("S")->AsString() + "\n";
        }
        t.SetFilter("S = 's2'");
        t.SetFiltered(true);
        out += Shown(t);
        t.SetFiltered(false);
    }
};

TEST_F(StandingShapeTest, ReopensInOneStepShowWhatTheGeneralStepsShow) {
    PlayBothWays([] { return fw::StandingShapeReopens.load(); });
}

} // namespace
