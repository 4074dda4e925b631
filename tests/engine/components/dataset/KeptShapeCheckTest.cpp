// A reopen that takes back the definitions its last close kept skips what the open that made them
// worked out from the same generation of shown fields (whether any has a default value), an open of
// a cursor without a current index skips looking up its index fields, and a close parks the default
// fields of a noted bind in one walk, hands its ring's record buffers to the spares whole and
// leaves the definitions it keeps standing for the next open, against working them out again at
// every open, parking in the general steps, moving the buffers one by one and putting the
// definitions aside at once (switches TKVXKeptShape::Rechecked, OpenInSteps and KeptDefsPutAside,
// fw::ParkInSteps and ReopenInSteps). Two components, one each way, run the same random steps:
// queries over tables with GUID columns, default values and BLOBs, reopened with the same text or
// another, with fields of the caller's own (a calculated and a lookup field) given and taken away;
// table components switching between an index and none, with ranges; while another process adds
// columns (with and without defaults, GUID ones among them) and makes a table again with other
// types. Both must give the same transcript at every step.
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
        TKVXKeptShape::KeptDefsPutAside = on;
        fw::ParkInSteps = on;
        fw::ReopenInSteps = on;
    }
};

TEST_F(KeptShapeCheckTest, ReopensOfTheKeptShapeShowWhatCheckingAgainShows) {
    PlayBothWays([] { return fw::FieldsParkedInOneWalk.load(); });
}

} // namespace
