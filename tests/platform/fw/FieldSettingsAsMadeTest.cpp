// A default field is kept across a dataset's close and taken again by the next open only while
// TField::SettingsAsMade holds. For every field class a dataset makes: a new field holds it, each
// setting a caller can change, changed alone, breaks it, and set back to its starting value, the
// field holds it again.
#include "platform/fw/Fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fw;

namespace {

// One way to make a field differ from a new one, paired with the way back. The test applies it to
// a fresh field of each type and asks SettingsAsMade after both steps.
struct Setting {
    // Appears in the failure messages, next to the class name, to tell which setting was missed.
    const char* name;
    // Changes the setting on the field; false when the field's class has no such setting.
    std::function<bool(TField&)> change;
    // Puts it back to the value a new field of the class has; none where the field keeps a mark of
    // it (a free notification once asked).
    std::function<void(TField&)> undo;
};

// Fits a change written for one field class to the common signature. The setting also applies to
// classes derived from T, so a TNumericField row reaches every numeric class below it.
template <class T> std::function<bool(TField&)> On(std::function<void(T&)> f) {
    return [f](TField& field) {
        auto* t = dynamic_cast<T*>(&field);
        // Returning false makes the test skip this pair of field and setting without counting it
        // as checked.
        if (t == nullptr) return false;
        f(*t);
        return true;
    };
}

// The counterpart of On for the way back. It casts to a reference, which throws std::bad_cast for
// a wrong class, but the test calls an undo only after the matching change returned true for the
// same field.
template <class T> std::function<void(TField&)> Back(std::function<void(T&)> f) {
    return [f](TField& field) { f(dynamic_cast<T&>(field)); };
}

// Builds the table of changes. The free notification row keeps a reference to the component passed
// in, so that component must outlive the returned list.
std::vector<Setting> Settings(TComponent& other) {
    // Makes a row for a plain text member of TField from a pointer to that member. Both lambdas
    // copy the pointer, and clearing the text is the way back because these members start empty.
    auto text = [](const char* name, std::string TField::*m) {
        return Setting{name, [m](TField& f) { f.*m = "x"; return true; }, [m](TField& f) { (f.*m).clear(); }};
    };
    // A new setting that SettingsAsMade has to watch needs a row here, otherwise nothing in this
    // test notices when it is left out. Undo values must equal the class's starting values, such
    // as 15 for the float precision. Flags whose start may differ between types are flipped and
    // flipped back instead, as with FixedChar.
    std::vector<Setting> s = {
        {"name", [](TField& f) { f.SetName("Fx"); return true; }, [](TField& f) { f.SetName(""); }},
        {"label", [](TField& f) { f.SetDisplayLabel("L"); return true; }, [](TField& f) { f.SetDisplayLabel(""); }},
        text("DefaultExpression", &TField::DefaultExpression),
        text("Origin", &TField::Origin),
        text("EditMask", &TField::EditMask),
        text("ConstraintErrorMessage", &TField::ConstraintErrorMessage),
        text("KeyFields", &TField::KeyFields),
        text("LookupKeyFields", &TField::LookupKeyFields),
        text("LookupResultField", &TField::LookupResultField),
        {"tag", [](TField& f) { f.Tag = 1; return true; }, [](TField& f) { f.Tag = 0; }},
        {"negative tag", [](TField& f) { f.Tag = -1; return true; }, [](TField& f) { f.Tag = 0; }},
        {"high tag", [](TField& f) { f.Tag = int64_t{1} << 40; return true; }, [](TField& f) { f.Tag = 0; }},
        {"owned component",
         [](TField& f) {
             // The field is the owner, so the undo can reach the component again as Components(0)
             // and delete it.
             auto* c = new TComponent(&f);
             c->SetName("Owned");
             return true;
         },
         [](TField& f) { delete f.Components(0); }},
        {"free notification", [&other](TField& f) { f.FreeNotification(&other); return true; },
         nullptr},
        {"width", [](TField& f) { f.SetDisplayWidth(5); return true; }, [](TField& f) { f.SetDisplayWidth(0); }},
        {"negative width", [](TField& f) { f.SetDisplayWidth(-1); return true; },
         [](TField& f) { f.SetDisplayWidth(0); }},
        {"lookup cache", [](TField& f) { f.LookupCache = true; return true; }, [](TField& f) { f.LookupCache = false; }},
        {"OnChange", [](TField& f) { f.OnChange = [](TField*) {}; return true; }, [](TField& f) { f.OnChange = nullptr; }},
        {"OnValidate", [](TField& f) { f.OnValidate = [](TField*) {}; return true; },
         [](TField& f) { f.OnValidate = nullptr; }},
        {"OnGetText", [](TField& f) { f.OnGetText = [](TField*, std::string&, bool) {}; return true; },
         [](TField& f) { f.OnGetText = nullptr; }},
        {"OnSetText", [](TField& f) { f.OnSetText = [](TField*, const std::string&) {}; return true; },
         [](TField& f) { f.OnSetText = nullptr; }},
        {"fixed char", On<TStringField>([](TStringField& f) { f.FixedChar = !f.FixedChar; }),
         Back<TStringField>([](TStringField& f) { f.FixedChar = !f.FixedChar; })},
        {"display format", On<TNumericField>([](TNumericField& f) { f.DisplayFormat = "0.0"; }),
         Back<TNumericField>([](TNumericField& f) { f.DisplayFormat.clear(); })},
        {"edit format", On<TNumericField>([](TNumericField& f) { f.EditFormat = "0"; }),
         Back<TNumericField>([](TNumericField& f) { f.EditFormat.clear(); })},
        {"integer min", On<TIntegerField>([](TIntegerField& f) { f.MinValue = -3; }),
         Back<TIntegerField>([](TIntegerField& f) { f.MinValue = 0; })},
        {"integer max", On<TIntegerField>([](TIntegerField& f) { f.MaxValue = 3; }),
         Back<TIntegerField>([](TIntegerField& f) { f.MaxValue = 0; })},
        {"float currency", On<TFloatField>([](TFloatField& f) { f.Currency = !f.Currency; }),
         Back<TFloatField>([](TFloatField& f) { f.Currency = !f.Currency; })},
        {"float precision", On<TFloatField>([](TFloatField& f) { f.Precision = 7; }),
         Back<TFloatField>([](TFloatField& f) { f.Precision = 15; })},
        {"float min", On<TFloatField>([](TFloatField& f) { f.MinValue = 0.5; }),
         Back<TFloatField>([](TFloatField& f) { f.MinValue = 0; })},
        {"float max", On<TFloatField>([](TFloatField& f) { f.MaxValue = 0.5; }),
         Back<TFloatField>([](TFloatField& f) { f.MaxValue = 0; })},
        {"bcd currency", On<TBCDField>([](TBCDField& f) { f.Currency = true; }),
         Back<TBCDField>([](TBCDField& f) { f.Currency = false; })},
        {"boolean texts", On<TBooleanField>([](TBooleanField& f) { f.SetDisplayValues("Y;N"); }),
         Back<TBooleanField>([](TBooleanField& f) { f.SetDisplayValues(""); })},
        {"date format", On<TDateTimeField>([](TDateTimeField& f) { f.DisplayFormat = "yyyy"; }),
         Back<TDateTimeField>([](TDateTimeField& f) { f.DisplayFormat.clear(); })},
        {"time stamp format", On<TSQLTimeStampField>([](TSQLTimeStampField& f) { f.DisplayFormat = "yyyy"; }),
         Back<TSQLTimeStampField>([](TSQLTimeStampField& f) { f.DisplayFormat.clear(); })},
        {"transliterate", On<TBlobField>([](TBlobField& f) { f.Transliterate = !f.Transliterate; }),
         Back<TBlobField>([](TBlobField& f) { f.Transliterate = !f.Transliterate; })},
    };
    return s;
}

} // namespace

// Tries every setting on every type, with a field of its own for each pair, so that a failure
// points to exactly one setting of one class.
TEST(FieldSettingsAsMade, EverySettingChangedAloneBreaksItAndSetBackRestoresIt) {
    // Lists types rather than classes, since CreateFieldOfType takes a type and two types served
    // by one class may still start with different settings. The list has 22 entries, a number the
    // check at the end relies on.
    const TFieldType types[] = {ftString, ftFixedChar, ftWideString, ftGuid,     ftSmallint, ftInteger, ftWord,
                                ftAutoInc, ftLargeint, ftFloat,      ftCurrency, ftBCD,      ftBoolean, ftDate,
                                ftTime,    ftDateTime, ftTimeStamp,  ftBytes,    ftVarBytes, ftBlob,    ftMemo,
                                ftGraphic};
    // Declared before the table that refers to it and before the fields that register it, so it is
    // destroyed after them.
    TComponent other(nullptr);
    const std::vector<Setting> settings = Settings(other);
    // Counts the pairs where the field's class really had the setting. Skipped pairs leave no
    // other trace.
    int checked = 0;
    for (TFieldType type : types) {
        for (const Setting& s : settings) {
            // A fresh field for each setting: a change that could not be undone, like the free
            // notification, must not spoil the next check. It is made without an owner, so the
            // unique_ptr is what frees it.
            std::unique_ptr<TField> field(CreateFieldOfType(type, nullptr));
            ASSERT_NE(field, nullptr) << type;
            // The starting point must hold first, or the EXPECT_FALSE below would pass for a field
            // that never matched at all.
            ASSERT_TRUE(field->SettingsAsMade()) << field->ClassName();
            if (!s.change(*field)) continue;
            ++checked;
            EXPECT_FALSE(field->SettingsAsMade()) << field->ClassName() << ": " << s.name;
            // The change has been checked by now. Only the way back is left out for a setting that
            // has none.
            if (!s.undo) continue;
            s.undo(*field);
            EXPECT_TRUE(field->SettingsAsMade()) << field->ClassName() << ": " << s.name << " set back";
        }
        // Each alignment but the class's own breaks it.
        std::unique_ptr<TField> field(CreateFieldOfType(type, nullptr));
        // Read from a new field because the starting alignment depends on the class, which is why
        // alignment has no row with a fixed undo value in the table.
        const TAlignment own = field->Alignment;
        // The class's own alignment is among the three and must give true. With taRightJustify as
        // the own one, the answers are false, true, false, so setting it back after taLeftJustify
        // is covered as well.
        for (TAlignment a : {taLeftJustify, taRightJustify, taCenter}) {
            field->Alignment = a;
            EXPECT_EQ(field->SettingsAsMade(), a == own) << field->ClassName() << ": alignment " << a;
        }
    }
    // Every class met its own settings (a class whose settings were all skipped would pass idly).
    EXPECT_GT(checked, 22 * 22);
}
