// Field reads that decode the record form where the dataset keeps it, next to those that cannot:
// persistent data fields of every common type beside calculated fields of the same types,
// OnValidate handlers reading the proposed value of the field being set, and text read into a
// caller's string that already holds a longer one. Every reading must give the same transcript
// as with every value copied through GetFieldData (switch fw::TDataSet::FieldReadsCopied).
#include "DataSetTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class FieldReadKindsTest : public DataSetTest {
protected:
    FieldReadKindsTest() : DataSetTest("field-kinds") {}
    ~FieldReadKindsTest() override { fw::TDataSet::FieldReadsCopied = false; }

    static std::string Number(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    // Every reading of one field of the current record (or of the value being validated).
    static std::string FieldText(fw::TField* f) {
        std::string out = f->FieldName() + "[null " + std::to_string(f->IsNull());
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
        // Text into a string that held more: the value alone, or the string untouched for a null.
        if (auto* text = dynamic_cast<fw::TStringField*>(f)) {
            std::string into = "a longer text left from before";
            const bool got = text->GetValue(into);
            out += " g" + std::to_string(got) + "'" + into + "'";
        }
        return out + "] ";
    }

    static std::string RecordText(fw::TDataSet& ds) {
        std::string out;
        for (fw::TField* f : ds.Fields()) out += FieldText(f);
        return out;
    }

    void MakeTable() {
        ASSERT_EQ(Exec("d_test", "create table T (ID integer, S varchar(12), C char(6), I integer, SI smallint, "
                                 "WO word, L largeint, F float, LG boolean)"),
                  "");
        ASSERT_EQ(Exec("d_test", "insert into T values (1, 'text', 'ab  ', -7, -300, 65000, 12345678901, 2.5, true)"),
                  "");
        ASSERT_EQ(Exec("d_test", "insert into T (ID) values (2)"), "");
        ASSERT_EQ(Exec("d_test", "insert into T values (3, '42', '', 0, 0, 0, 0, -0.125, false)"), "");
    }

    // Persistent fields made from the definitions, then calculated ones of each common type
    // filled from the data fields (left null where their source is null).
    static void AddFields(fw::TDataSet& ds) {
        ds.FieldDefs().Update();
        for (int k = 0; k < ds.FieldDefs().Count(); ++k) ds.FieldDefs()[k]->CreateField(&ds);
        const auto calc = [&ds](fw::TField* field, const char* name) {
            field->SetFieldName(name);
            field->SetFieldKind(fw::fkCalculated);
            field->SetDataSet(&ds);
        };
        calc(new fw::TStringField(&ds), "CS");
        calc(new fw::TIntegerField(&ds), "CI");
        calc(new fw::TLargeintField(&ds), "CL");
        calc(new fw::TFloatField(&ds), "CF");
        calc(new fw::TBooleanField(&ds), "CB");
        ds.OnCalcFields = [](fw::TDataSet* d) {
            if (!d->FieldByName("S")->IsNull()) d->FieldByName("CS")->SetAsString("x" + d->FieldByName("S")->AsString());
            if (!d->FieldByName("I")->IsNull()) d->FieldByName("CI")->SetAsInteger(d->FieldByName("I")->AsInteger() * 3);
            if (!d->FieldByName("L")->IsNull()) d->FieldByName("CL")->SetAsLargeInt(d->FieldByName("L")->AsLargeInt() + 1);
            if (!d->FieldByName("F")->IsNull()) d->FieldByName("CF")->SetAsFloat(d->FieldByName("F")->AsFloat() * 2);
            if (!d->FieldByName("LG")->IsNull()) d->FieldByName("CB")->SetAsBoolean(!d->FieldByName("LG")->AsBoolean());
        };
    }

    std::vector<std::string> Transcript(bool copied) {
        fw::TDataSet::FieldReadsCopied = copied;
        std::vector<std::string> lines;
        auto t = Table("T");
        AddFields(*t);
        for (const char* name : {"S", "C", "I", "SI", "WO", "L", "F", "LG"})
            t->FieldByName(name)->OnValidate = [&lines](fw::TField* sender) {
                lines.push_back("validate " + FieldText(sender));
            };
        t->Open();
        for (t->First(); !t->Eof(); t->Next()) lines.push_back("table " + RecordText(*t));
        t->First();
        t->Edit();
        t->FieldByName("S")->SetAsString("new");
        t->FieldByName("C")->SetAsString("z ");
        t->FieldByName("I")->SetAsInteger(11);
        t->FieldByName("SI")->Clear();
        t->FieldByName("WO")->SetAsInteger(7);
        t->FieldByName("L")->SetAsLargeInt(-5);
        t->FieldByName("F")->SetAsFloat(0.5);
        t->FieldByName("LG")->SetAsBoolean(false);
        lines.push_back("edit " + RecordText(*t));
        t->Cancel();
        lines.push_back("cancelled " + RecordText(*t));
        t->Close();

        TKVXQuery q(&owner_);
        q.SetDatabaseName("d_test");
        q.SetSQLText("select ID, S, C, I, SI, WO, L, F, LG from T order by ID desc");
        AddFields(q);
        for (int run = 0; run < 2; ++run) {
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) lines.push_back("query " + RecordText(q));
            q.Close();
        }
        return lines;
    }
};

TEST_F(FieldReadKindsTest, DataCalculatedAndValidatedReadsAsCopied) {
    MakeTable();
    const std::vector<std::string> inPlace = Transcript(false);
    const std::vector<std::string> copied = Transcript(true);
    EXPECT_TRUE(SameTranscripts(inPlace, copied));

    // What the reads must show: the data field's value, the calculated one made from it, the
    // proposed value while it is validated (not the stored one), and text replacing a longer one.
    const auto has = [&inPlace](const std::string& text) {
        for (const std::string& line : inPlace)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("S[null 0 s'text' d'text' i!"));
    EXPECT_TRUE(has("C[null 0 s'ab'"));
    EXPECT_TRUE(has("CS[null 0 s'xtext'"));
    EXPECT_TRUE(has("CI[null 0 s'-21'"));
    EXPECT_TRUE(has("CL[null 0 s'12345678902'"));
    EXPECT_TRUE(has("CF[null 0 s'5'"));
    EXPECT_TRUE(has("CB[null 0 s'False'"));
    EXPECT_TRUE(has("WO[null 0 s'65000'"));
    EXPECT_TRUE(has("validate S[null 0 s'new'"));
    EXPECT_TRUE(has("validate SI[null 1 s''"));
    EXPECT_TRUE(has("validate L[null 0 s'-5'"));
    EXPECT_TRUE(has("g1'text'"));
    EXPECT_TRUE(has("g0'a longer text left from before'"));
}

} // namespace
