// A reopen that takes back the definitions its last close kept skips what the open that made
// them worked out from the same generation of shown fields (whether any has a default value), an
// open of a cursor without a current index skips looking up its index fields, and a close parks
// the default fields of a noted bind in one walk and hands its ring's record buffers to the spares
// whole, against working them out again at every open, parking in the general steps and moving
// the buffers one by one (switches TKVXKeptShape::Rechecked and OpenInSteps, fw::ParkInSteps and
// ReopenInSteps). Two components, one each way, run the same random steps: queries over tables
// with GUID columns, default values and BLOBs, reopened with the same text or another, with fields
// of the caller's own (a calculated and a lookup field) given and taken away; table components
// switching between an index and none, with ranges; while another process adds columns (with and
// without defaults, GUID ones among them) and makes a table again with other types. Both must give
// the same transcript at every step.
#include "ShapeStepsSupport.h"

#include "engine/components/dataset/KVXKeptShape.h"
#include "platform/fw/BoundShapeCount.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class KeptShapeCheckTest : public ShapeStepsTest {
protected:
    KeptShapeCheckTest() : ShapeStepsTest("kept-shape") {}
    ~KeptShapeCheckTest() override { OldWays(false); }

    void OldWays(bool on) override {
        TKVXKeptShape::Rechecked = on;
        TKVXKeptShape::OpenInSteps = on;
        fw::ParkInSteps = on;
        fw::ReopenInSteps = on;
    }

    // One step on a query: close, sometimes fields of the caller's own (every definition, a
    // calculated and a lookup field) given or taken away, SQL and parameter set, open, shown.
    std::string QueryStep(TKVXQuery& q, TKVXQuery& names, const std::string& sql, int32_t n, uint64_t seed) override {
        quortest::SplitMix rng(seed);
        std::string out;
        try {
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                   std::to_string(q.ComponentCount()) + "\n";
            const int own = static_cast<int>(rng.Next() % 8);
            if (OwnFieldsStep(q, names, sql, n, own, out)) {
                // Given or taken away.
            } else if (own == 2 && q.FieldDefs().Count() > 0) {
                q.FieldDefs()[0]->SetRequired(!q.FieldDefs()[0]->Required());
            }
            q.SetSQLText(sql);
            q.ParamByName("n")->SetAsInteger(n);
            q.Open();
            out += Shown(q);
            if (rng.Next() % 3 == 0 && q.FieldCount() > 0) q.Fields()[0]->SetDisplayLabel("label");
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + " fields " + std::to_string(q.FieldCount()) + "\n";
        }
        return out;
    }

    // One step on a table component: index switched (or none), open, a range on the index now
    // and then, shown, closed.
    std::string TableStep(TKVXTable& t, int index, bool ranged) override {
        std::string out;
        try {
            t.Close();
            t.SetIndexName(index == 0 ? "" : "GS");
            t.Open();
            if (ranged && index != 0) t.SetRange({fw::Variant(std::string("s1"))}, {fw::Variant(std::string("s3"))});
            out += Shown(t);
            // Closed again, so that the other process may alter the table.
            t.Close();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + "\n";
        }
        return out;
    }
};

TEST_F(KeptShapeCheckTest, ReopensOfTheKeptShapeShowWhatCheckingAgainShows) {
    PlayBothWays([] { return fw::FieldsParkedInOneWalk.load(); });
}

} // namespace
