#pragma once
// Painting a PageModel: onto any QPainter, into PNG images, PDF files and printers.
#include "platform/report/PageModel.h"

#include <QImage>
#include <QPageLayout>
#include <QString>

class QPainter;
class QPrinter;

namespace report {

// Paints one page with the painter's origin at the paper's top left corner, `dotsPerMm` device
// units per millimetre.
void PaintPage(QPainter& painter, const Page& page, double dotsPerMm);

// The page as an image at `dpi`, white background.
QImage RenderPage(const PageModel& model, int pageIndex, double dpi);

// The paper with no margins (pages are painted from the paper's corner).
QPageLayout PageLayoutOf(const PageModel& model);

bool WritePdf(const PageModel& model, const QString& path, QString* error = nullptr);
bool WritePng(const PageModel& model, int pageIndex, const QString& path, double dpi, QString* error = nullptr);

// Paints every page on a printer set up by the caller. The paper is always the model's; copies
// and duplex are the model's too unless `keepJobOptions` (the user chose them in a dialog).
bool PrintPages(const PageModel& model, QPrinter& printer, QString* error = nullptr, bool keepJobOptions = false);
// The system's default printer, without a dialog. False with a message when there is none.
bool PrintToDefaultPrinter(const PageModel& model, QString* error = nullptr);

// The message shown when no printer is installed.
QString NoPrinterMessage();

} // namespace report
