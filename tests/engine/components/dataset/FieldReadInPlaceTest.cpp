// Fields read a value where the dataset keeps its record form (FieldDataInPlace) instead of
// copying it through GetFieldData. Every field type is read every way a caller can read it
// (text, display text, numbers, booleans, variants, null checks), through a table and a query,
// in browse, edit and filter states, and must give the same transcript as with every value
// copied (switch fw::TDataSet::FieldReadsCopied): values, nulls, errors.
#include "DataSetTestSupport.h"

#include "platform/fw/SysUtils.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// สวัสดี in code page 874, and a fixed-width value whose trailing blanks a read drops.
const std::string kThai = "\xCA\xC7\xD1\xCA\xB4\xD5";

class FieldReadInPlaceTest : public DataSetTest {
protected:
    FieldReadInPlaceTest() : DataSetTest("field-read") {}
    ~FieldReadInPlaceTest() override { fw::TDataSet::FieldReadsCopied = false; }

    static std::string Number(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    // Every reading of every field of the current record.
    static std::string RecordText(fw::TDataSet& ds) {
        std::string out;
        for (fw::TField* f : ds.Fields()) {
            out += f->FieldName() + "[null " + std::to_string(f->IsNull());
            out += " s'" + TryRead([&] { return f->AsString(); }) + "'";
            out += " d'" + TryRead([&] { return f->DisplayText(); }) + "'";
            out += " i" + TryRead([&] { return std::to_string(f->AsInteger()); });
            out += " l" + TryRead([&] { return std::to_string(f->AsLargeInt()); });
            out += " f" + TryRead([&] { return Number(f->AsFloat()); });
            out += " b" + TryRead([&] { return std::to_string(f->AsBoolean()); });
            out += " v" + TryRead([&] {
                       const fw::Variant v = f->AsVariant();
                       return v.IsNull() ? std::string("null") : v.AsString();
                   });
            out += "] ";
        }
        return out;
    }

    // The table with a column of each type, three rows: values, nulls, other values.
    void MakeTable() {
        ASSERT_EQ(Exec("d_test", "create table T (ID integer, C char(8), S varchar(20), G guid(38), W widestring(10), "
                                 "SI smallint, SH shortint, I integer, L largeint, BY byte, WO word, CA cardinal, "
                                 "F float, SG single, E extended, LG boolean, CU currency, D date, TI time, "
                                 "DT datetime, TS timestamp, BT bytes(4), VB varbytes(6), M memo, B blob)"),
                  "");
        auto t = Table("T");
        t->Open();
        t->Append();
        t->FieldByName("ID")->SetAsInteger(1);
        t->FieldByName("C")->SetAsString("ab  ");
        t->FieldByName("S")->SetAsString(kThai + " x ");
        t->FieldByName("G")->SetAsString("{12345678-1234-1234-1234-123456789012}");
        t->FieldByName("W")->SetAsString("wide");
        t->FieldByName("SI")->SetAsInteger(-1234);
        t->FieldByName("SH")->SetAsInteger(-12);
        t->FieldByName("I")->SetAsInteger(-2000000000);
        t->FieldByName("L")->SetAsLargeInt(-9000000000000LL);
        t->FieldByName("BY")->SetAsInteger(200);
        t->FieldByName("WO")->SetAsInteger(65000);
        t->FieldByName("CA")->SetAsLargeInt(4000000000LL);
        t->FieldByName("F")->SetAsFloat(1234.5678);
        t->FieldByName("SG")->SetAsFloat(0.25);
        t->FieldByName("E")->SetAsFloat(-3.125);
        t->FieldByName("LG")->SetAsBoolean(true);
        t->FieldByName("CU")->SetAsFloat(99.99);
        t->FieldByName("D")->SetAsDateTime(fw::EncodeDate(2025, 3, 31));
        t->FieldByName("TI")->SetAsDateTime(fw::EncodeTime(13, 14, 15, 160));
        t->FieldByName("DT")->SetAsDateTime(fw::EncodeDate(2024, 2, 29) + fw::EncodeTime(1, 2, 3, 4));
        t->FieldByName("TS")->SetAsDateTime(fw::EncodeDate(2001, 1, 1) + fw::EncodeTime(23, 59, 59, 0));
        t->FieldByName("BT")->SetAsString(std::string("\x01\x00\xFF", 3));
        t->FieldByName("VB")->SetAsString(std::string("z\x00y", 3));
        t->FieldByName("M")->SetAsString(kThai + " memo");
        t->FieldByName("B")->SetAsString(std::string("\x00\x01\x02", 3));
        t->Post();
        t->Append();
        t->FieldByName("ID")->SetAsInteger(2);
        t->Post();
        t->Append();
        t->FieldByName("ID")->SetAsInteger(3);
        t->FieldByName("C")->SetAsString(kThai);
        t->FieldByName("S")->SetAsString("");
        t->FieldByName("SI")->SetAsInteger(0);
        t->FieldByName("I")->SetAsInteger(2147483647);
        t->FieldByName("F")->SetAsFloat(-0.0);
        t->FieldByName("LG")->SetAsBoolean(false);
        t->FieldByName("S")->SetAsString("12");
        t->FieldByName("M")->SetAsString("");
        t->Post();
        t->Close();
    }

    // Every record read through a table and a query, an edit read back before its post, and a
    // filter that reads the candidate records.
    std::vector<std::string> Transcript(bool copied) {
        fw::TDataSet::FieldReadsCopied = copied;
        std::vector<std::string> lines;
        auto t = Table("T");
        t->Open();
        for (t->First(); !t->Eof(); t->Next()) lines.push_back("table " + RecordText(*t));
        t->First();
        t->Edit();
        t->FieldByName("S")->SetAsString("edited " + kThai);
        t->FieldByName("C")->SetAsString("e ");
        t->FieldByName("I")->Clear();
        t->FieldByName("F")->SetAsFloat(7.5);
        lines.push_back("edit " + RecordText(*t));
        t->Cancel();
        lines.push_back("cancelled " + RecordText(*t));
        t->SetOnFilterRecord([&](fw::TDataSet* ds, bool& accept) {
            lines.push_back("filter " + RecordText(*ds));
            accept = !ds->FieldByName("I")->IsNull() && ds->FieldByName("I")->AsInteger() > 0;
        });
        t->SetFiltered(true);
        for (t->First(); !t->Eof(); t->Next()) lines.push_back("filtered " + RecordText(*t));
        t->Close();

        TKVXQuery q(&owner_);
        q.SetDatabaseName("d_test");
        q.SetSQLText("select S, C, I - 1 as N, F, M, ID, D, LG from T order by ID");
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) lines.push_back("query " + RecordText(q));
        q.Close();
        return lines;
    }
};

TEST_F(FieldReadInPlaceTest, EveryTypeReadsAsCopied) {
    MakeTable();
    const std::vector<std::string> inPlace = Transcript(false);
    const std::vector<std::string> copied = Transcript(true);
    EXPECT_TRUE(SameTranscripts(inPlace, copied));

    // The values themselves, read in place: text with its blanks, fixed width without them,
    // Thai bytes whole, nulls as nulls.
    fw::TDataSet::FieldReadsCopied = false;
    auto t = Table("T");
    t->Open();
    EXPECT_EQ(t->FieldByName("C")->AsString(), "ab");
    EXPECT_EQ(t->FieldByName("S")->AsString(), kThai + " x ");
    EXPECT_EQ(t->FieldByName("I")->AsInteger(), -2000000000);
    EXPECT_EQ(t->FieldByName("L")->AsLargeInt(), -9000000000000LL);
    EXPECT_EQ(t->FieldByName("WO")->AsInteger(), 65000);
    EXPECT_EQ(t->FieldByName("SI")->AsInteger(), -1234);
    EXPECT_DOUBLE_EQ(t->FieldByName("F")->AsFloat(), 1234.5678);
    EXPECT_TRUE(t->FieldByName("LG")->AsBoolean());
    EXPECT_EQ(t->FieldByName("BT")->AsString(), std::string("\x01\x00\xFF\x00", 4));
    EXPECT_EQ(t->FieldByName("VB")->AsString(), std::string("z\x00y", 3));
    EXPECT_EQ(t->FieldByName("M")->AsString(), kThai + " memo");
    t->Next();
    for (fw::TField* f : t->Fields()) {
        if (f->FieldName() != "ID") {
            EXPECT_TRUE(f->IsNull()) << f->FieldName();
        }
    }
    EXPECT_EQ(t->FieldByName("S")->AsString(), "");
    EXPECT_EQ(t->FieldByName("I")->AsInteger(), 0);
    EXPECT_TRUE(t->FieldByName("I")->AsVariant().IsNull());
    t->Next();
    EXPECT_EQ(t->FieldByName("C")->AsString(), kThai);
    EXPECT_EQ(t->FieldByName("S")->AsInteger(), 12);
    EXPECT_FALSE(t->FieldByName("SI")->IsNull());
    t->Close();
}

} // namespace
