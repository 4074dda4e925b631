// A report window's connection and list query. See ReportData.h.
#include "app/reports/ReportData.h"

#include "app/shell/myVar.h"
#include "platform/fw/Fields.h"
#include "platform/fw/Params.h"

namespace reports {

// Keeps one list query on the window's own connection and hands its rows to the grid and to
// row-by-row callers. The constructor names and configures the database first, because the query
// takes its database name from it, and then attaches the query to the data source. Each Run
// replaces the statement, and ForEachRow and RowCount move the same cursor the grid follows.
TReportData::TReportData(const char* alias) {
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(alias));
    ProgramState().ApplyDatabaseSettings(database_);
    query_ = std::make_unique<TKVXQuery>();
    query_->SetName("Query1");
    query_->SetDatabaseName(database_.DatabaseName());
    query_->SetReadOnly(true);
    source_.SetName("DataSource1");
    source_.AutoEdit = false;
    source_.SetDataSet(query_.get());
}

TReportData::~TReportData() {
    try {
        Close();
    } catch (...) {
    }
    source_.SetDataSet(nullptr);
}

void TReportData::Run(const std::vector<std::string>& pieces, const std::vector<TSqlParam>& params) {
    query_->Close();
    sql_.clear();
    for (const std::string& p : pieces) sql_ += p;
    query_->SetSQLText(sql_);
    query_->Prepare();
    for (const TSqlParam& p : params) {
        fw::TParam* param = query_->ParamByName(p.Name);
        param->SetDataType(fw::ftString);
        param->SetAsString(p.Value);
    }
    query_->Open();
    // Masks wait until the query is open, since they are set on its fields; a field that is
    // missing or not numeric fails the cast and is passed over.
    for (const auto& [field, mask] : masks_)
        if (auto* numeric = dynamic_cast<fw::TNumericField*>(query_->FindField(field))) numeric->DisplayFormat = mask;
    query_->First();
}

void TReportData::ForEachRow(const std::function<void(fw::TDataSet&)>& row) {
    if (!query_->Active()) return;
    query_->DisableControls();
    try {
        for (query_->First(); !query_->Eof(); query_->Next()) row(*query_);
        query_->First();
    } catch (...) {
        // If the callback throws, the grid is released again but the cursor stays on the row that
        // failed.
        query_->EnableControls();
        throw;
    }
    query_->EnableControls();
}

// Counts by walking all rows, so it also moves the cursor back to the first row; a closed query
// counts 0.
int TReportData::RowCount() {
    int n = 0;
    ForEachRow([&n](fw::TDataSet&) { ++n; });
    return n;
}

double TReportData::Float(const char* field) const { return query_->FieldByName(field)->AsFloat(); }

std::string TReportData::Text(const char* field) const { return query_->FieldByName(field)->AsString(); }

void TReportData::Close() {
    query_->Close();
    database_.Close();
}

} // namespace reports
