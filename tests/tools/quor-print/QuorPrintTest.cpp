// quor-print's invocations on a demonstration folder: what each writes, says and exits with.
#include "app/data/DataFolder.h"
#include "app/data/FolderFiles.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "support/TestFolders.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Runs the built quor-print on a freshly made folder with demonstration data and checks, for each
// invocation, the exit status, a piece of the text it prints and the first bytes of the file it
// writes. QuorPrint starts the process and returns an Outcome; the test goes through a table of
// cases, successes and refusals together, all on the same data folder and with outputs in a second
// folder. A third, empty folder serves the case without a database.
struct Outcome {
    int status = -1;
    QString out, err;
};

// Gives the process two minutes. One that does not start or does not finish in time leaves the
// status at -1 and both texts empty, which matches no case.
Outcome QuorPrint(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform needs no display server, so the test also runs on a machine without
    // a screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUOR_PRINT_PATH), args);
    Outcome r;
    if (!p.waitForFinished(120000)) return r;
    // exitCode means nothing after a crash, so a crash is reported as -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(QuorPrint, Invocations) {
    quortest::TempFolder data{"quor-print-data"}, out{"quor-print-out"}, empty{"quor-print-empty"};
    quordata::NewDatabase request;
    request.FileName = data.File(quordata::kDatabaseFileName);
    request.AdminPasswordHash = quordata::HashPassword("x", 1000);
    // The document numbers in the cases, such as IV012000001, come from the demonstration data.
    request.Demo = true;
    quordata::CreateDatabase(request);
    quordata::WriteMissingFiles(data.Path(), quordata::DataFolderFiles());
    const QString folder = QString::fromStdString(data.Path());
    auto file = [&](const char* name) { return QString::fromStdString(out.File(name)); };

    struct Case {
        const char* what;
        QStringList args;
        int status;
        const char* says;      // in standard output (status 0) or standard error
        QString written;       // a file that must exist afterwards
        // Null in the cases that write nothing; it is read only when `written` is set.
        const char* magic;     // its first bytes
    };
    const Case cases[] = {
        {"a tax invoice by the settings' layout", {folder, "IV012000001", "--out", file("a.pdf")}, 0, "TPrnDO55form",
         file("a.pdf"), "%PDF"},
        {"a chosen layout and copy kind, as PNG",
         {folder, "IV012000001", "--layout", "TPrnDO8", "--copy", "2", "--out", file("b.png")}, 0, "TPrnDO8",
         file("b.png"), "\x89PNG"},
        {"layout names ignore case and the T", {folder, "IV011000001", "--layout", "prndo2", "--out", file("c.pdf")}, 0,
         "TPrnDO2", file("c.pdf"), "%PDF"},
        {"a purchase takes the goods-received note", {folder, "PO014000001", "--out", file("d.pdf")}, 0, "TPrnDI8",
         file("d.pdf"), "%PDF"},
        {"a quotation", {folder, "TQUO8000001", "--out", file("e.png")}, 0, "TPrnQUO3", file("e.png"), "\x89PNG"},
        {"unknown document", {folder, "XX99", "--out", file("f.pdf")}, 3, "document XX99 not found", {}, nullptr},
        {"unknown layout", {folder, "IV012000001", "--layout", "TPrnNONE", "--out", file("g.pdf")}, 2,
         "unknown layout \"TPrnNONE\"", {}, nullptr},
        {"unwritable output", {folder, "IV012000001", "--out", "/nonexistent-folder/x.pdf"}, 1, "cannot write", {},
         nullptr},
        {"output of another kind", {folder, "IV012000001", "--out", file("h.txt")}, 2, ".pdf or .png", {}, nullptr},
        {"no output", {folder, "IV012000001"}, 2, "usage:", {}, nullptr},
        {"a copy kind out of range", {folder, "IV012000001", "--copy", "3", "--out", file("i.pdf")}, 2,
         "copy kind must be 0, 1 or 2", {}, nullptr},
        {"a folder without a database", {QString::fromStdString(empty.Path()), "IV012000001", "--out", file("j.pdf")},
         1, "no database file", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = QuorPrint(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // A success names its layout on standard output and a refusal its reason on standard
        // error, so the status expected decides which stream is searched.
        EXPECT_TRUE((c.status == 0 ? r.out : r.err).contains(QString::fromUtf8(c.says)))
            << r.out.toStdString() << r.err.toStdString();
        if (!c.written.isEmpty()) {
            QFile f(c.written);
            // An ASSERT leaves the whole test, so a missing output also ends the cases after it.
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Both signatures, "%PDF" and "\x89PNG", are four bytes long, so four bytes are
            // enough.
            EXPECT_TRUE(f.read(4).startsWith(QByteArray(c.magic)));
        }
    }
    // Nothing is left behind by a refused invocation.
    EXPECT_FALSE(QFileInfo::exists(file("f.pdf")));
    // This one was refused for its layout with status 2, the one above for its document with
    // status 3.
    EXPECT_FALSE(QFileInfo::exists(file("g.pdf")));
}

} // namespace
