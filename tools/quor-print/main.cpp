// quor-print: prints a document of a data folder through one of the document layouts.
//
//   quor-print DATAFOLDER DOCNO [--layout NAME] [--copy KIND] --out FILE.pdf|FILE.png
//
// The document is looked up in the sale, purchase, purchase-order and quotation tables; its mode
// is the header's INV_TYPE. Without --layout the layout is the one the document screen's document
// command would take (LINE5 of the settings row for sales). KIND is 0 (document set), 1 (the
// document, the default) or 2 (receipt). A PNG of several pages is written as FILE-N.png.
//
// Exit status: 0 written; 1 the data folder or the output cannot be used; 2 a usage error or an
// unknown layout; 3 no such document (or no layout prints its mode).
#include "app/printing/PrintDispatch.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

// main returns these numbers unchanged as the process status, and the list in the file header
// describes the same four, so the two have to change together.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoDocument = 3;

const char* const kUsage =
    "usage: quor-print DATAFOLDER DOCNO [--layout NAME] [--copy KIND] --out FILE.pdf|FILE.png\n"
    "Prints the document DOCNO of the data folder through a document layout.\n"
    "  --layout NAME  one of the layouts below (default: the document command's layout)\n"
    "  --copy KIND    0 document set without title, 1 the document (default), 2 receipt\n"
    "  --out FILE     a .pdf file, or a .png file (FILE-N.png per page when there are several)\n";

// Returns the status it was given, so a caller can write "return Fail(...)" and leave main
// normally, with its local objects destroyed, which a call to exit would skip.
int Fail(int status, const QString& message) {
    std::fprintf(stderr, "quor-print: %s\n", message.toUtf8().constData());
    return status;
}

// Built from the layout table on each call, so the help text and the unknown-layout message follow
// the table without a second list to maintain.
QString LayoutNames() {
    QStringList names;
    for (const prn::TLayoutInfo& l : prn::Layouts()) names << QString::fromLatin1(l.Name);
    return names.join(QStringLiteral(", "));
}

// The mode of the stored document, from the first header table that holds the number.
std::optional<int> FindMode(TKVXDatabase& db, const QString& docNo) {
    // The order decides which document wins when two tables hold the same number: the first table
    // with a row ends the search. The table name can be joined into the SQL because it comes from
    // this fixed list; the number, which the user typed, goes in as a parameter.
    for (const char* table : {"invoice", "order0", "Tmpord", "Quotation"}) {
        TKVXQuery q;
        q.SetDatabaseName(db.DatabaseName());
        q.SetSQLText(std::string("select inv_no, inv_type from ") + table + " where inv_no = :mInv_No ");
        q.ParamByName("mInv_No")->SetAsString(ui::ToCp874(docNo));
        q.Open();
        if (q.IsEmpty()) continue;
        bool ok = false;
        // INV_TYPE is read as text and trimmed, so " 3 " gives 3. Text that is empty or not a
        // number gives -1, which still means the document was found; only nullopt means it was
        // not.
        const int mode = ui::ToQString(q.FieldByName("INV_TYPE")->AsString()).trimmed().toInt(&ok);
        return ok ? mode : -1;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // On a machine without a display the offscreen platform lets the program start. The variable
    // must be set before the QGuiApplication exists, since its constructor picks the platform; a
    // value the user set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QCoreApplication would not do here, because drawing text needs the font support that
    // QGuiApplication sets up.
    QGuiApplication app(argc, argv);

    QStringList positional;
    QString layoutName, out;
    int copyKind = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves i on to the argument it returns, so the loop does not read the value again as an
        // option. The reference a still names the option afterwards, because it is bound to an
        // element of args and not to i.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::printf("Layouts: %s\n", LayoutNames().toUtf8().constData());
            return kExitOk;
        } else if (a == QLatin1String("--layout") || a == QLatin1String("--copy") || a == QLatin1String("--out")) {
            const std::optional<QString> v = value();
            if (!v) return Fail(kExitUsage, a + QStringLiteral(" needs a value\n") + QString::fromLatin1(kUsage));
            if (a == QLatin1String("--layout"))
                layoutName = *v;
            else if (a == QLatin1String("--out"))
                out = *v;
            else if (*v == QLatin1String("0") || *v == QLatin1String("1") || *v == QLatin1String("2"))
                copyKind = v->toInt();
            else
                return Fail(kExitUsage, QStringLiteral("copy kind must be 0, 1 or 2, not \"%1\"").arg(*v));
        } else if (a.startsWith(QLatin1String("--"))) {
            return Fail(kExitUsage, QStringLiteral("unknown option %1\n").arg(a) + QString::fromLatin1(kUsage));
        } else {
            // Only a double dash marks an unknown option, so a document number such as -12 is
            // accepted as positional.
            positional << a;
        }
    }
    if (positional.size() != 2 || out.isEmpty()) return Fail(kExitUsage, QString::fromLatin1(kUsage));
    // Lower-casing lets OUT.PDF through. The check comes before any database work, so a wrong file
    // type ends with status 2 even when the document does not exist.
    const QString suffix = QFileInfo(out).suffix().toLower();
    if (suffix != QLatin1String("pdf") && suffix != QLatin1String("png"))
        return Fail(kExitUsage, QStringLiteral("the output must end in .pdf or .png: %1").arg(out));

    // Stays null until a layout is known: from --layout here, or from the document's mode once
    // that has been read.
    const prn::TLayoutInfo* chosen = nullptr;
    if (!layoutName.isEmpty()) {
        chosen = prn::FindLayout(layoutName);
        if (!chosen)
            return Fail(kExitUsage,
                        QStringLiteral("unknown layout \"%1\"; the layouts are %2").arg(layoutName, LayoutNames()));
    }

    // The closing slash is needed because the file name is appended directly to this string.
    QString folder = QDir(positional[0]).absolutePath() + QLatin1Char('/');
    const QString docNo = positional[1];
    if (!QFileInfo::exists(folder + QStringLiteral("dat_quor40.kvx")))
        return Fail(kExitFailed, QStringLiteral("no database file dat_quor40.kvx in %1").arg(folder));

    try {
        // Declared before db so that both runtimes are destroyed after it; locals go in reverse
        // order.
        TKVXRuntime engine;
        TKVXComponentsRuntime components;
        TProgramState state;
        state.SetDataFolder(folder);
        state.DbMaxConnections = 10;
        state.DbMultiUser = true;

        TKVXDatabase db;
        db.SetDatabaseName("quor_print");
        // The folder and the connection limits are put into state before this call, which is the
        // only place where state and db meet.
        state.ApplyDatabaseSettings(db);
        const std::optional<int> mode = FindMode(db, docNo);
        if (!mode) return Fail(kExitNoDocument, QStringLiteral("document %1 not found in %2").arg(docNo, folder));
        if (!chosen) {
            // Settings are read only when no layout was named. A named layout therefore also
            // serves a document whose mode has no layout of its own, including mode -1.
            const QString line5 = settings_sql::ReadRow(db)["LINE5"];
            const std::optional<prn::TLayoutId> id =
                prn::LayoutFor(prn::TPrintScreen::General, prn::TPrintButton::Document, *mode, line5);
            if (!id)
                return Fail(kExitNoDocument,
                            QStringLiteral("no layout prints document %1 of mode %2 (LINE5 \"%3\"); choose one with "
                                           "--layout")
                                .arg(docNo)
                                .arg(*mode)
                                .arg(line5));
            // The pointer is used until the end of the block, so Layout must return a reference to
            // an entry that lasts, not to a temporary.
            chosen = &prn::Layout(*id);
        }
        // The layout below is given the number, the mode and the copy kind, but not this database
        // object, which has no further use here.
        db.Close();

        prn::TPrnLayout layout(chosen->Id);
        layout.SetRequest({docNo, *mode, copyKind});
        QString error;
        // The suffix was checked above, so anything that is not pdf is png.
        const bool ok = suffix == QLatin1String("pdf") ? layout.Report().ExportPdf(out, &error)
                                                       : layout.Report().ExportPng(out, 150, &error);
        if (!ok) return Fail(kExitFailed, QStringLiteral("cannot write %1: %2").arg(out, error));
        std::printf("%s: %s, %d page(s)\n", out.toUtf8().constData(), chosen->Name, layout.Report().Pages().PageCount());
        return kExitOk;
    } catch (const std::exception& e) {
        return Fail(kExitFailed, QString::fromUtf8(e.what()));
    }
}
