// A close of the bind its open noted parks the default fields asking each only what its settings
// are, and an open asks for the definitions straight, against asking again each field's owner and
// whether a definition made it, and the definitions through InitFieldDefs (switch
// fw::TDataSet::ReopenAsksEachStep). Two components, one each way, run the same random steps:
// queries reopened with the same text or another, fields of the caller's own given and taken
// away, settings written on default fields while open (so that the close must not keep them),
// fields held over the close and read while closed (which must fail as before), and a data
// source listening; while another process alters the tables and makes one again with other
// types. Both must give the same transcript at every step.
#include "ShapeStepsSupport.h"

#include "platform/fw/BoundShapeCount.h"
#include "support/SplitMix.h"

#include <string>

using namespace dstest;

namespace {

class ReopenAskedOnceTest : public ShapeStepsTest {
protected:
    ReopenAskedOnceTest() : ShapeStepsTest("reopen-asked-once") {}
    ~ReopenAskedOnceTest() override { OldWays(false); }

    void OldWays(bool on) override { fw::TDataSet::ReopenAsksEachStep = on; }

    // What a field held past the close shows, and what reading its value does.
    static std::string Held(fw::TField* f) {
        std::string out = "held no" + std::to_string(f->FieldNo()) + " a" + std::to_string(f->Alignment) + " tag" +
                          std::to_string(f->Tag) + " '" + f->DisplayLabel() + "'";
        try {
            out += " value " + (f->IsNull() ? std::string("NULL") : f->AsString());
        } catch (const std::exception& e) {
            out += std::string(" raised ") + e.what();
        }
        return out + "\n";
    }

    void AfterOpen(TKVXQuery& q, quortest::SplitMix& rng, std::string& out) override {
        for (int again = static_cast<int>(rng.Next() % 3); again > 0; --again) {
            fw::TField* held = q.FieldCount() > 0 ? q.Fields()[static_cast<int>(rng.Next() % q.FieldCount())] : nullptr;
            // A setting written while open: the close must find the field as not made so.
            const int write = static_cast<int>(rng.Next() % 6);
            if (held != nullptr && write == 0) held->Alignment = fw::taCenter;
            if (held != nullptr && write == 1) held->Tag = 7;
            if (held != nullptr && write == 2) held->SetDisplayLabel("shown");
            // The held field outlives the close where the dataset keeps it: a field of the
            // caller's own, or default fields all still as made (a close destroys them otherwise).
            bool outlives = held != nullptr;
            for (int i = 0; outlives && q.DefaultFields() && i < q.FieldCount(); ++i)
                outlives = q.Fields()[i]->SettingsAsMade();
            if (!outlives) held = nullptr;
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                   std::to_string(q.ComponentCount()) + " active " + std::to_string(q.Active()) + "\n";
            if (held != nullptr) out += Held(held);
            try {
                out += "found " + std::to_string(q.FieldByName("ID") != nullptr) + "\n";
            } catch (const std::exception& e) {
                out += std::string("closed read raised ") + e.what() + "\n";
            }
            // A setting written while closed through the held field, now and then.
            if (held != nullptr && write == 3) held->Tag = 3;
            q.Open();
            out += Shown(q);
            // What a new field would not have: the settings written above.
            for (int i = 0; i < q.FieldCount(); ++i)
                out += "a" + std::to_string(q.Fields()[i]->Alignment) + " tag" + std::to_string(q.Fields()[i]->Tag) + " ";
            out += "\n";
            if (held != nullptr) {
                bool back = false;
                for (int i = 0; i < q.FieldCount(); ++i) back = back || q.Fields()[i] == held;
                out += "taken back " + std::to_string(back) + "\n";
                if (back) out += Held(held);
            }
        }
    }
};

TEST_F(ReopenAskedOnceTest, ClosesAskingOnceShowWhatAskingEachStepShows) {
    PlayBothWays([] { return fw::FieldsParkedInOneWalk.load(); });
}

} // namespace
