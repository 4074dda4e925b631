// Components, string lists, streams, dates and text comparison of the framework.
#include "platform/fw/Classes.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"

#include <gtest/gtest.h>

using namespace fw;

namespace {
class Watcher : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<std::string>* log = nullptr;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (log != nullptr && c != this) log->push_back((op == opInsert ? "+" : "-") + c->Name());
    }
    void Loaded() override {
        TComponent::Loaded();
        if (log != nullptr) log->push_back("Loaded " + Name());
    }
};
} // namespace

TEST(Classes, OwnerTreeNotifiesAndDestroysWhatItOwns) {
    std::vector<std::string> log;
    auto* form = new Watcher();
    form->SetName("Form1");
    form->log = &log;
    auto* a = new Watcher(form);
    a->SetName("A");
    a->log = &log;
    auto* b = new Watcher(form);
    b->SetName("B");
    EXPECT_THROW(b->SetName("a"), EComponentError); // names are unique in the owner, ignoring case
    EXPECT_THROW(b->SetName("1x"), EComponentError);
    EXPECT_EQ(form->FindComponent("b"), b);
    log.clear();
    form->BeginLoading();
    EXPECT_TRUE(a->IsLoading());
    form->EndLoading();
    EXPECT_FALSE(a->IsLoading());
    EXPECT_EQ(log, (std::vector<std::string>{"Loaded A", "Loaded Form1"}));
    log.clear();
    Watcher outsider;
    outsider.SetName("Outsider");
    outsider.log = &log;
    b->FreeNotification(&outsider);
    delete b; // the form's tree and the outsider hear of it
    EXPECT_EQ(form->ComponentCount(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"-B", "-B", "-B"}));
    delete form; // destroys A too
}

// A free notification link is mutual: it outlives removals of other components in the tree
// (which every component of the tree hears), and taken back from either side it is gone on both.
TEST(Classes, FreeNotificationLinksAreMutual) {
    std::vector<std::string> log;
    Watcher form;
    form.SetName("Form1");
    auto* a = new Watcher(&form);
    a->SetName("A");
    auto* b = new Watcher(&form);
    b->SetName("B");
    auto* c = new Watcher(&form);
    c->SetName("C");
    Watcher x, y;
    x.SetName("X");
    x.log = &log;
    y.SetName("Y");
    y.log = &log;
    a->FreeNotification(&x);
    b->FreeNotification(&y);
    c->FreeNotification(&x);
    delete b;
    EXPECT_EQ(log, (std::vector<std::string>{"-B"}));
    log.clear();
    x.RemoveFreeNotification(a);
    delete a;
    EXPECT_TRUE(log.empty());
    delete c;
    EXPECT_EQ(log, (std::vector<std::string>{"-C"}));
    EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(Classes, StringListChangeEventsAndText) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TObject*) { ++changes; };
    list.Add("one");
    list.Add("two");
    EXPECT_EQ(changes, 2);
    list.BeginUpdate();
    list.Clear();
    list.Add("a");
    list.Add("b");
    list.EndUpdate();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
    list.SetText("x\ny\r\nz");
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("Y"), 1);
    // Lines end at a carriage return, a line feed or both in that order; a text's last line
    // needs no break.
    const std::pair<const char*, std::vector<std::string>> texts[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n\r\nx\r", {"", "", "x"}},
        {"one line\r\r\ntwo", {"one line", "", "two"}},
        {"\n", {""}},
    };
    for (const auto& [text, lines] : texts) {
        list.SetText(text);
        std::vector<std::string> got;
        for (int k = 0; k < list.Count(); ++k) got.push_back(list[k]);
        EXPECT_EQ(got, lines) << text;
    }
    list.SetCommaText("k=1,\"v w\",last");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[1], "v w");
    EXPECT_EQ(list.Values("K"), "1");
    EXPECT_EQ(list.CommaText(), "k=1,\"v w\",last");
    EXPECT_THROW(list[5], EListError);
    list.SetSorted(true);
    EXPECT_EQ(list[0], "k=1");
    EXPECT_THROW(list.Insert(0, "x"), EListError);
}

TEST(Classes, MemoryStreamSeeksAndCopies) {
    TMemoryStream m;
    m.WriteString("hello world");
    EXPECT_EQ(m.Size(), 11);
    EXPECT_EQ(m.Seek(int32_t{-5}, uint16_t{2}), 6);
    char buf[5];
    m.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
    TMemoryStream copy;
    copy.CopyFrom(m, 0);
    EXPECT_EQ(copy.Size(), 11);
    copy.SetSize(5);
    copy.SetPosition(0);
    EXPECT_EQ(copy.ReadAll(), "hello");
    TStringStream s("abc");
    EXPECT_EQ(s.DataString(), "abc");
}

TEST(Classes, DateTimeEncodingsAndText) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(DateTimeToTimeStamp(36526.75).Date, 730120);
    EXPECT_EQ(DateTimeToTimeStamp(36526.75).Time, 64800000);
    EXPECT_EQ(DateTimeToTimeStamp(0.5).Time, 43200000);
    int y, m, d;
    DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    DecodeDate(EncodeDate(1, 1, 1), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
    DecodeDate(EncodeDate(9999, 12, 31), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2); // a Monday
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7)),
              "2001-02-03 04:05:06.007");
    EXPECT_EQ(FormatDateTime("d/m/yy h:mm am/pm", EncodeDate(2001, 2, 3) + EncodeTime(16, 5, 0, 0)), "3/2/01 4:05 pm");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 2, 3)), "03/02/2001");
    EXPECT_EQ(StrToDateTime("3/2/2001 4:05"), EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 0, 0));
    EXPECT_EQ(StrToTime("4:05:06 PM"), EncodeTime(16, 5, 6, 0));
    EXPECT_THROW(StrToDate("2001-02-03"), EConvertError);
}

// SameText is CompareText's equality for texts of one length: every pair of texts of up to two
// characters over letters of both cases, the characters next to the letters, a digit and
// Thai bytes.
TEST(SysUtilsTest, SameTextIsCompareTextsEquality) {
    const std::string alphabet = std::string("aAzZmM@[`{0") + "\xa1\xe0";
    std::vector<std::string> texts = {""};
    for (char c : alphabet) texts.push_back(std::string(1, c));
    for (char c : alphabet)
        for (char d : alphabet) texts.push_back(std::string(1, c) + d);
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            ASSERT_EQ(SameText(a, b), a.size() == b.size() && CompareText(a, b) == 0) << a << " / " << b;
}
