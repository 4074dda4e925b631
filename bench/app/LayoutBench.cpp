// The document layouts' speed (a plain program, not a test): a fresh demonstration folder gets a
// VAT document of 50 lines in each document table, and each layout prepares it (its own connection, the four reads, the
// totals, the pages) and then writes it as PDF. Each is printed in milliseconds, the median of
// the runs; the goal is under 200 ms to the first page.
//
// Usage: bench_printing [--runs N]
#include "app/data/DataFolder.h"
#include "app/data/FolderFiles.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocStore.h"
#include "app/printing/PrnLayout.h"
#include "app/shell/myVar.h"
#include "bench/app/GrownFolder.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TKVXRuntime engine;
    TKVXComponentsRuntime components;
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string folder = QDir(dir.path()).filePath(QStringLiteral("data")).toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    quordata::NewDatabase request;
    request.FileName = folder + "/" + quordata::kDatabaseFileName;
    request.AdminPasswordHash = quordata::HashPassword("bench", 1000);
    request.Demo = true;
    quordata::CreateDatabase(request);
    quordata::WriteMissingFiles(folder, quordata::DataFolderFiles());

    TProgramState state;
    state.SetDataFolder(QString::fromStdString(folder) + QLatin1Char('/'));
    state.DbMaxConnections = 10;
    state.DbMultiUser = true;
    {
        TKVXDatabase db;
        db.SetDatabaseName("bench_store");
        state.ApplyDatabaseSettings(db);
      for (int mode : {2, 4, 6, 8}) {
        docs::TDocStore store(db, docs::DocKind(mode));
        docs::THeaderRow h;
        h.INV_NO = "IV01" + std::to_string(mode) + "000500";
        h.INV_TYPE = std::to_string(mode);
        h.CUST_NO = "00001";
        h.TAX_RATE = 7;
        store.InsertHeader(h);
        for (int i = 0; i < 50; ++i) {
            docs::TLineRow l;
            l.INV_NO = h.INV_NO;
            l.PRO_NO = "P" + std::to_string(1000 + i);
            l.PRO_NAME = "item " + std::to_string(i);
            l.ATTRIB = i % 3 == 0 ? "SN" + std::to_string(i) : "";
            l.PRO_QTY = 1 + i % 7;
            l.UNIT_PRICE = 12.5 * (1 + i % 9);
            l.TAX_RATE = 7;
            TKVXQuery q;
            q.SetDatabaseName("bench_store");
            q.SetSQLText(docs::sql::LineInsert(docs::DocKind(mode)));
            docs::BindRow(q.Params(), l);
            q.ExecSQL();
        }
      }
    }

    std::printf("%-14s %6s %14s %10s\n", "layout", "pages", "prepare (ms)", "pdf (ms)");
    for (const prn::TLayoutInfo& info : prn::Layouts()) {
        std::vector<double> prepare, pdf;
        int pages = 0;
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            prn::TPrnLayout layout(info.Id);
            // The purchase, order and quotation members print the same lines from their own tables.
            const int mode = info.Id == prn::TLayoutId::PrnDI8    ? 4
                             : info.Id == prn::TLayoutId::PrnORD3 ? 6
                             : info.Id == prn::TLayoutId::PrnQUO3 ? 8
                                                                  : 2;
            layout.SetRequest({QString::fromStdString("IV01" + std::to_string(mode) + "000500"), mode, 1});
            pages = layout.Prepare().PageCount();
            prepare.push_back(Ms(t0));
            const QString file = dir.filePath(QString::fromLatin1(info.Name) + QStringLiteral(".pdf"));
            t0 = Clock::now();
            layout.Report().ExportPdf(file);
            pdf.push_back(Ms(t0));
        }
        std::printf("%-14s %6d %14.1f %10.1f\n", info.Name, pages, Median(prepare), Median(pdf));
    }
    return 0;
}
