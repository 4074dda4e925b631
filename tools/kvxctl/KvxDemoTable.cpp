// The demonstration table of the developer tools.
#include "tools/kvxctl/KvxDemoTable.h"

namespace kvxdemo {

// Builds the demonstration table from a shape and makes names for its rows. MakeDemoTable collects
// field, index and constraint definitions and hands them to a cursor in one CreateTable call;
// DemoName is a pure function of the row number, so a caller can work out a row's name again
// instead of storing it.
void MakeDemoTable(TKVXTableAccessSession& session, const std::string& name, const DemoTableShape& shape) {
    TKVXFieldDefs fields;
    TKVXFieldDef* id = fields.Add();
    id->Name = "ID";
    id->SetDataType(shape.KeyType, 0);
    TKVXFieldDef* text = fields.Add();
    text->Name = "NAME";
    text->SetDataType(kftString, 40);
    TKVXFieldDef* price = fields.Add();
    price->Name = "PRICE";
    price->SetDataType(kftFloat, 0);
    // PIC is added last, so leaving it out does not move the numbers of the other fields.
    if (shape.WithBlob) {
        TKVXFieldDef* pic = fields.Add();
        pic->Name = "PIC";
        pic->SetDataType(kftBlob, 0);
        pic->BlobCompressionAlgorithm = shape.BlobCompressionAlgorithm;
        pic->BlobCompressionMode = shape.BlobCompressionAlgorithm ? 1 : 0;
        pic->BlobBlockSize = shape.BlobBlockSize;
    }
    TKVXIndexDefs indexes;
    TKVXIndexDef* pk = indexes.Add();
    pk->Name = "PK_ID";
    pk->Primary = 1;
    pk->Unique = 1;
    pk->SetColumnCount(1);
    pk->Columns(0).FieldName = "ID";
    TKVXIndexDef* ix = indexes.Add();
    ix->Name = "IX_NAME";
    ix->Unique = shape.UniqueName ? 1 : 0;
    ix->SetColumnCount(1);
    ix->Columns(0).FieldName = "NAME";
    ix->Columns(0).MaxIndexedSize = 40;
    TKVXConstraintDefs constraints;
    TKVXTableAccessCursor cursor(session, name);
    cursor.CreateTable(&fields, &indexes, &constraints);
}

std::string DemoName(uint64_t i) {
    static const char* const syllables[] = {"\xCA\xC1\xD8\xB4", "\xBB\xD2\xA1\xA1\xD2", "abc", "Zeta",
                                            "\xE0\xA1\xE9\xD2\xCD\xD5\xE9", "ink", "\xB9\xE9\xD3", "Kilo",
                                            "\xA2\xC2\xD2\xC2", "-"};
    std::string s;
    // Each decimal digit of x, from the lowest, picks one of the ten syllables. For i = 0, x is
    // 17: digit 7 gives "Kilo", then 1 and 0 give the second and first entries, and the number
    // appended is 0. The product wraps modulo 2^64 for very large i, which is defined for unsigned
    // numbers.
    uint64_t x = i * 2654435761u + 17;
    for (int k = 0; k < 3; ++k) {
        s += syllables[x % 10];
        x /= 10;
    }
    return s + std::to_string(i % 97);
}

} // namespace kvxdemo
