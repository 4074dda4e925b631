// Several components joining an owner together (TComponent::InsertComponents) and its last ones
// leaving it together (RemoveLastComponents), against InsertComponent and RemoveComponent one by
// one (switch fw::TComponentBatch::JoinOneByOne): the same components in the same order under the
// same owners, the same name refused at the same component, and every listener hears the same.
// Where nobody would hear, the joins and leaves must really go without a call each (the owner's
// answer to ComponentsHearNothing), and a leave of components that are not the list's last ones
// in that order changes nothing.
#include "ComponentRecorder.h"
#include "VectorDataSet.h"

#include "platform/fw/ComponentBatch.h"
#include "platform/fw/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace fw;

namespace {

using fwtest::Recorder;

// An owner that lets the test call the joins together; with `hears` its own Notification logs
// too (then it is not TComponent's).
class Owner : public TComponent {
public:
    Owner(std::vector<std::string>& log, bool hears) : log_(log), hears_(hears) { SetName("O"); }
    using TComponent::ComponentsHearNothing;
    using TComponent::InsertComponents;
    using TComponent::RemoveLastComponents;
    bool Base() const { return !hears_; }

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (hears_) log_.push_back(std::string("O") + (op == opInsert ? "+" : "-") + (c ? c->Name() : "?"));
    }

private:
    std::vector<std::string>& log_;
    bool hears_;
};

struct OneByOne {
    explicit OneByOne(bool on) { TComponentBatch::JoinOneByOne = on; }
    ~OneByOne() { TComponentBatch::JoinOneByOne = false; }
};

enum Case { kPlain, kRecorderStays, kRecorderJoins, kOwnerListsFree, kOwnerHears, kNameTaken, kCaseCount };

// The owner's components by name, each with whether this owner owns it.
std::string Components(const TComponent& owner) {
    std::string out;
    for (int k = 0; k < owner.ComponentCount(); ++k) {
        const TComponent* c = owner.Components(k);
        out += " " + c->Name() + (c->Owner() == &owner ? "" : "(not owned)");
    }
    return out;
}

// Five plain fields (made by definitions, named P0..P4) join an owner already holding one plain
// field S, then the last three leave together; a leave in the wrong order is refused. `quiet`
// gets the owner's answer before the joins.
std::string JoinAndLeave(bool oneByOne, Case c, bool& quiet) {
    OneByOne way(oneByOne);
    std::vector<std::string> log;
    std::string out;
    fwtest::VectorDataSet defs;
    for (int k = 0; k < 7; ++k) defs.AddFieldDef("D" + std::to_string(k), ftInteger);
    defs.FieldDefs().Update();
    Owner owner(log, c == kOwnerHears);
    TField* stays = defs.FieldDefs().Items(6)->CreateField(&owner);
    stays->SetName("S");
    std::unique_ptr<TComponent> watched;
    std::unique_ptr<Recorder> watcher;
    if (c == kRecorderStays) new Recorder(&owner, "R", log);
    if (c == kOwnerListsFree) {
        watched = std::make_unique<TComponent>();
        watched->SetName("Other");
        owner.FreeNotification(watched.get());
    }
    std::vector<std::unique_ptr<TComponent>> joining;
    for (int k = 0; k < 5; ++k) {
        joining.emplace_back(defs.FieldDefs().Items(k)->CreateField(nullptr));
        joining.back()->SetName(c == kNameTaken && k == 2 ? "S" : "P" + std::to_string(k));
    }
    if (c == kRecorderJoins) joining[3] = std::make_unique<Recorder>(nullptr, "J", log);
    std::vector<TComponent*> list;
    for (const auto& j : joining) list.push_back(j.get());
    quiet = owner.ComponentsHearNothing(list.data(), list.size(), owner.Base());
    try {
        owner.InsertComponents(list.data(), list.size(), owner.Base());
        out += "joined:";
    } catch (const EComponentError& e) {
        out += std::string("refused '") + e.what() + "':";
    }
    out += Components(owner);
    // What joined is the owner's now; what did not is the test's.
    for (auto& j : joining)
        if (j->Owner() == &owner) j.release();
    const int count = owner.ComponentCount();
    if (count >= 4) {
        std::vector<TComponent*> last;
        for (int k = count - 3; k < count; ++k) last.push_back(owner.Components(k));
        std::vector<TComponent*> swapped = {last[1], last[0], last[2]};
        const bool swappedLeft = owner.RemoveLastComponents(swapped.data(), swapped.size(), owner.Base());
        out += "\nswapped " + std::to_string(swappedLeft) + ":" + Components(owner);
        const bool lastLeft = owner.RemoveLastComponents(last.data(), last.size(), owner.Base());
        out += "\nleft " + std::to_string(lastLeft) + ":" + Components(owner);
        for (TComponent* gone : last) {
            out += " " + gone->Name() + (gone->Owner() == nullptr ? " free" : " owned");
            delete gone;
        }
    }
    out += "\nheard:";
    for (const std::string& h : log) out += " " + h;
    log.clear();
    return out;
}

TEST(ComponentsTogether, JoinAndLeaveAsOneByOne) {
    // Whether nobody would hear: only plain components under an owner whose Notification is
    // TComponent's and who lists no free notifications.
    const bool expectQuiet[kCaseCount] = {true, false, false, false, false, true};
    for (int c = 0; c < kCaseCount; ++c) {
        bool quietBefore = false, quietNow = false;
        const std::string before = JoinAndLeave(true, static_cast<Case>(c), quietBefore);
        const std::string now = JoinAndLeave(false, static_cast<Case>(c), quietNow);
        EXPECT_EQ(now, before) << "case " << c;
        EXPECT_EQ(quietNow, expectQuiet[c]) << "case " << c;
        EXPECT_FALSE(quietBefore) << "case " << c;
    }
    bool quiet = false;
    // The joins themselves: everything joined in order, the last three left, a wrong order refused.
    EXPECT_EQ(JoinAndLeave(false, kPlain, quiet), "joined: S P0 P1 P2 P3 P4\nswapped 0: S P0 P1 P2 P3 P4\nleft 1: S P0 P1 "
                                          "P2 free P3 free P4 free\nheard:");
    // A name taken refuses the component that has it; those before it joined.
    const std::string taken = JoinAndLeave(false, kNameTaken, quiet);
    EXPECT_NE(taken.find("refused"), std::string::npos) << taken;
    EXPECT_NE(taken.find(": S P0 P1\n"), std::string::npos) << taken;
    // Listeners hear each join and leave.
    EXPECT_NE(JoinAndLeave(false, kRecorderStays, quiet).find("R+P0 R+P1 R+P2 R+P3 R+P4 R-P4 R-P3 R-P2"), std::string::npos);
    EXPECT_NE(JoinAndLeave(false, kOwnerHears, quiet).find("O+P0"), std::string::npos);
}

} // namespace
