// Sessions: the default session, names, how a dataset finds (or makes) its database component,
// releasing it, deactivation.
#include "../ComponentsTestSupport.h"

#include "engine/components/errors/KVXEngineError.h"

using namespace comptest;

namespace {

// Checks how sessions are found by name, how a session picks or makes the database component for a
// request, and when that component is closed or freed. Components are made with an owner (a local
// fw::TComponent or the session itself) or with none, and the owner affects both lookup and
// lifetime. OpenDatabase and ReleaseDatabase work as a pair around RefCount. Refusals are compared
// as text through FailureOf. The default session is reached through KVXDefaultSession(), so the
// test that counts its components measures from the count found on entry.
class SessionTest : public ComponentsTest {
protected:
    SessionTest() : ComponentsTest("sessions") {}

    // An empty result means that body did not throw, so comparing with a non-empty message also
    // proves that the call was refused. Exceptions not derived from std::exception pass through.
    static std::string FailureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(SessionTest, FindsSessionsByNameIgnoringCaseAndRefusesDuplicates) {
    TKVXSessionList& list = KVXSessions();
    EXPECT_EQ(list.FindSession(""), &KVXDefaultSession());
    EXPECT_EQ(list.FindSession("default"), &KVXDefaultSession());
    EXPECT_TRUE(KVXDefaultSession().IsDefault());
    fw::TComponent form;
    auto* session = new TKVXSession(&form);
    session->SetName("Session1");
    session->SetSessionName("Reports");
    EXPECT_EQ(list.FindSession("REPORTS"), session);
    auto* other = new TKVXSession(&form);
    other->SetName("Session2");
    // The duplicate check ignores case, as the lookup does. The message starts with the
    // component's Name, not its SessionName, which is why the test sets both.
    EXPECT_EQ(FailureOf([&] { other->SetSessionName("reports"); }), "Session2: Duplicate session name 'reports'");
    EXPECT_EQ(FailureOf([&] { list.FindSessionRequired("nowhere"); }),
              "Invalid session name 'nowhere' - Native error: 20002");
    session->SetActive(true);
    EXPECT_TRUE(KVXDefaultSession().Active()) << "the default session activates first";
    EXPECT_EQ(FailureOf([&] { session->SetSessionName("Else"); }),
              "Session1: Cannot perform this operation on an active session");
    auto* unnamed = new TKVXSession(&form);
    EXPECT_EQ(FailureOf([&] { unnamed->SetActive(true); }), "Session name missing");
}

TEST_F(SessionTest, AutomaticSessionNamesNumberFromOne) {
    fw::TComponent form;
    auto* session = new TKVXSession(&form);
    session->SetName("Session1");
    session->SetAutoSessionName(true);
    // The automatic name is the component name, an underscore and a number, here "Session1" plus
    // "_1".
    EXPECT_EQ(session->SessionName(), "Session1_1");
    EXPECT_EQ(FailureOf([&] { session->SetSessionName("x"); }),
              "Session1: Cannot modify SessionName while AutoSessionName is enabled");
    // The constructor itself throws, so the new expression releases the memory and no pointer is
    // left to clean up.
    EXPECT_EQ(FailureOf([&] { new TKVXSession(&form); }),
              "Cannot add a session to the form or data-module while session 'Session1' has AutoSessionName enabled");
}

TEST_F(SessionTest, ADatasetFindsItsOwnWindowsComponentFirst) {
    const std::string file = Path("forms.kvx");
    MakeDatabase(file);
    fw::TComponent firstWindow, secondWindow;
    auto* first = new TKVXDatabase(&firstWindow);
    first->SetDatabaseName("d_rep");
    first->SetDatabaseFileName(file);
    auto* second = new TKVXDatabase(&secondWindow);
    // The two names differ only in case and both components use the same file, so the window
    // passed to FindDatabase is what decides between them.
    second->SetDatabaseName("D_REP");
    second->SetDatabaseFileName(file);
    TKVXSession& session = KVXDefaultSession();
    EXPECT_EQ(session.FindDatabase("d_rep", &secondWindow), second);
    EXPECT_EQ(session.FindDatabase("d_rep", &firstWindow), first);
    EXPECT_EQ(session.FindDatabase("d_rep"), first);

    TKVXDatabase* opened = session.OpenDatabase("d_rep", &secondWindow);
    EXPECT_EQ(opened, second);
    EXPECT_TRUE(second->Connected());
    EXPECT_FALSE(first->Connected()) << "the first window's transactions are not the second's";
    // OpenDatabase adds one reference and ReleaseDatabase takes it back, so the calls must be
    // balanced.
    EXPECT_EQ(second->RefCount, 1);
    session.ReleaseDatabase(second);
    EXPECT_EQ(second->RefCount, 0);
    EXPECT_TRUE(second->Connected()) << "KeepConnection keeps it open";
    // RefCount is already 0, so clearing KeepConnection closes the connection at once. With it
    // cleared, the next release that brings the count to 0 closes too.
    second->SetKeepConnection(false);
    EXPECT_FALSE(second->Connected()) << "no dataset holds it";
    session.OpenDatabase("d_rep", &secondWindow);
    session.ReleaseDatabase(second);
    EXPECT_FALSE(second->Connected()) << "closed at its last release";
}

TEST_F(SessionTest, TemporaryComponentsReachTheBuiltInsAndGoWhenTheyFail) {
    TKVXSession& session = KVXDefaultSession();
    const int32_t before = session.DatabaseCount();
    TKVXDatabase* memory = session.OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->Temporary);
    EXPECT_TRUE(memory->SilentMode);
    EXPECT_TRUE(memory->Connected());
    EXPECT_EQ(memory->LocalSession()->DiskDatabase(), nullptr);
    EXPECT_EQ(session.DatabaseCount(), before + 1);

    EXPECT_THROW(session.OpenDatabase("d_unknown", nullptr), std::exception);
    // The one extra component is the MEMORY one opened above; the failed open must not leave a
    // second.
    EXPECT_EQ(session.DatabaseCount(), before + 1) << "the temporary component made for it is gone";

    // A real component of the same name replaces an unused temporary one.
    session.ReleaseDatabase(memory);
    auto* real = new TKVXDatabase(nullptr);
    real->SetDatabaseName("memory");
    // The count stays level because one component goes as the other arrives: before + 1 - 1 + 1.
    // The release above comes first because a temporary component still in use is not an unused
    // one.
    EXPECT_EQ(session.DatabaseCount(), before + 1);
    EXPECT_EQ(session.FindDatabase("MEMORY"), real);
    delete real;
    EXPECT_EQ(session.DatabaseCount(), before);
}

TEST_F(SessionTest, DeactivationFreesTemporaryComponentsAndClosesTheOthers) {
    const std::string file = Path("deactivate.kvx");
    MakeDatabase(file);
    fw::TComponent form;
    auto* session = new TKVXSession(&form);
    session->SetName("Work");
    session->SetSessionName("Work");
    // The session is the owner here, and the component takes its SessionName from it without being
    // told.
    auto* db = new TKVXDatabase(session);
    db->SetDatabaseName("d_work");
    db->SetDatabaseFileName(file);
    EXPECT_EQ(db->SessionName(), "Work");
    db->Open();
    session->OpenDatabase("TEMP", nullptr);
    // The two are d_work and the temporary component made for TEMP. Deactivation frees the second,
    // which leaves one.
    EXPECT_EQ(session->DatabaseCount(), 2);
    session->SetActive(false);
    EXPECT_EQ(session->DatabaseCount(), 1);
    EXPECT_FALSE(db->Connected());

    // A component that outlives its session falls back to the default session.
    fw::TComponent window;
    auto* kept = new TKVXDatabase(session);
    kept->SetDatabaseName("d_kept");
    kept->SetDatabaseFileName(file);
    // Ownership moves to window before the session is deleted. Otherwise the session would free
    // kept with its other components and the checks below would read a dead object.
    session->RemoveComponent(kept);
    window.InsertComponent(kept);
    kept->Open();
    delete session;
    EXPECT_FALSE(kept->Connected());
    // The session name is cleared, and an empty name leads to the default session, so the
    // component can open again from its own file name.
    EXPECT_EQ(kept->SessionName(), "");
    EXPECT_EQ(kept->Session(), &KVXDefaultSession());
    EXPECT_NO_THROW(kept->Open());
}

} // namespace
