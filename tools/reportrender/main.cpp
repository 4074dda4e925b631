// reportrender: renders a demo report to PDF or PNG without a display.
//
//   QT_QPA_PLATFORM=offscreen reportrender --demo invoice --out invoice.pdf
//   reportrender --demo labels --out labels.png --dpi 150 [--page 2] [--json model.json]
//   reportrender --demo pie --out pie.png
//   reportrender --list
#include "platform/report/PieChart.h"
#include "platform/report/Render.h"
#include "platform/report/ReportTypes.h"
#include "tools/reportrender/Demos.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

// Returns 1 so that a caller can report and leave in one statement, as in return Fail(...). The
// message goes to stderr, which keeps it out of the list or JSON printed on stdout.
int Fail(const QString& message) {
    std::fprintf(stderr, "reportrender: %s\n", message.toUtf8().constData());
    return 1;
}

// Draws straight onto an image, with no page model involved, so --dpi, --page and --json have no
// effect on this path; the size is always 800 by 560 pixels.
int RenderPie(const QString& out) {
    report::PieChart chart;
    chart.Add(QStringLiteral("Buy"), 1250.0, report::FromTColor(0xFF0000));
    chart.Add(QStringLiteral("Sale"), 3050.5, report::FromTColor(0x00FFFF));
    QImage image(800, 560, QImage::Format_RGB32);
    // A new QImage holds uninitialized pixels, so the background must be filled before painting.
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter p(&image);
        chart.Paint(p, QRectF(0, 0, image.width(), image.height()));
    }
    if (!image.save(out)) return Fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A renderer needs no display: without one, draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The constructor picks the platform plugin, so QT_QPA_PLATFORM has to be set before this
    // line.
    QGuiApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Renders a demo report to PDF or PNG."));
    cli.addHelpOption();
    QCommandLineOption demoOpt("demo", "Demo report to render (see --list).", "name");
    QCommandLineOption outOpt("out", "Output file: .pdf or .png.", "file");
    QCommandLineOption dpiOpt("dpi", "Resolution of PNG output (default 150).", "dpi", "150");
    QCommandLineOption pageOpt("page", "PNG: only this page (1-based).", "n");
    QCommandLineOption jsonOpt("json", "Also write the page model as JSON ('-' for standard output).", "file");
    QCommandLineOption listOpt("list", "List the demos.");
    cli.addOptions({demoOpt, outOpt, dpiOpt, pageOpt, jsonOpt, listOpt});
    // Exits the process itself on --help or on an unknown option.
    cli.process(app);

    if (cli.isSet(listOpt)) {
        for (const QString& n : reportrender::DemoNames()) {
            // Builds the whole demo just to read its description.
            auto d = reportrender::MakeDemo(n);
            std::printf("%-10s %s\n", n.toUtf8().constData(), d->description.toUtf8().constData());
        }
        std::printf("%-10s %s\n", "pie", "two-slice pie chart (PNG only)");
        return 0;
    }
    const QString name = cli.value(demoOpt);
    const QString out = cli.value(outOpt);
    if (name.isEmpty()) return Fail(QStringLiteral("--demo is required (see --list)"));
    // Handled ahead of MakeDemo because the pie is drawn by RenderPie and not from a report.
    if (name == QLatin1String("pie")) {
        if (out.isEmpty()) return Fail(QStringLiteral("--out is required"));
        return RenderPie(out);
    }
    auto demo = reportrender::MakeDemo(name);
    if (!demo) return Fail(QStringLiteral("unknown demo %1").arg(name));

    // Keep demo alive until the last write: model is held by reference.
    const report::PageModel& model = demo->report.Prepare();
    if (cli.isSet(jsonOpt)) {
        QByteArray json = model.ToJson().toJson(QJsonDocument::Indented);
        if (cli.value(jsonOpt) == QLatin1String("-")) {
            std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        } else {
            QFile f(cli.value(jsonOpt));
            if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
                return Fail(QStringLiteral("cannot write %1").arg(cli.value(jsonOpt)));
        }
    }
    // JSON alone is a complete run. This comes before the page check, so a report with no pages
    // can still be dumped successfully.
    if (out.isEmpty()) return cli.isSet(jsonOpt) ? 0 : Fail(QStringLiteral("--out is required"));
    if (model.pages.empty()) return Fail(QStringLiteral("the report printed no page"));

    QString error;
    bool ok = false;
    if (out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        ok = report::WritePdf(model, out, &error);
    } else if (out.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        bool dpiOk = false;
        double dpi = cli.value(dpiOpt).toDouble(&dpiOk);
        // Text that is not a number clears dpiOk; the limits 10 and 2400 are themselves accepted.
        if (!dpiOk || dpi < 10 || dpi > 2400) return Fail(QStringLiteral("bad --dpi"));
        if (cli.isSet(pageOpt)) {
            // toInt gives 0 for text that is not a number, so the range check below rejects that
            // too.
            int page = cli.value(pageOpt).toInt();
            if (page < 1 || page > model.PageCount()) return Fail(QStringLiteral("no page %1").arg(page));
            ok = report::WritePng(model, page - 1, out, dpi, &error);
        } else {
            ok = true;
            // Stops at the first page that fails; files already written stay on disk.
            for (int i = 0; ok && i < model.PageCount(); ++i) {
                QString file = out;
                // Inserts the number before the four characters of ".png": with two pages,
                // labels.png becomes labels-1.png and labels-2.png. A single page keeps the name
                // as given. Each round starts from a fresh copy of out, so numbers do not pile up.
                if (model.PageCount() > 1) file.insert(file.size() - 4, QStringLiteral("-%1").arg(i + 1));
                ok = report::WritePng(model, i, file, dpi, &error);
            }
        }
    } else {
        return Fail(QStringLiteral("the output must end in .pdf or .png"));
    }
    if (!ok) return Fail(error);
    std::printf("%d page(s) written\n", model.PageCount());
    return 0;
}
