#pragma once
// The deletion tool TDelete: empties the eight document tables (sales, purchases, quotations and
// purchase orders, headers and lines) after a confirmation, all in one transaction, so that a
// table that cannot be emptied leaves every table as it was. Registers, the settings row and
// the users are never touched.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

class QLabel;

namespace delete_text {
QString Question();
}

// The tables emptied, in order.
inline constexpr const char* kDocumentTables[] = {"invoice",   "invoice1",   "order0", "order1",
                                                  "quotation", "quotation1", "tmpord", "tmpord1"};

class TDelete : public ui::TForm {
    Q_OBJECT
public:
    explicit TDelete(QWidget* parent = nullptr);
    ~TDelete() override;

    void Run();
    bool DoneShown() const;
    TKVXDatabase& Database() { return database_; }

private:
    TKVXDatabase database_;
    QLabel* done_ = nullptr;
};
