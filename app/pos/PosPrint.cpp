// The point of sale's print dispatch. See PosPrint.h.
#include "app/pos/PosPrint.h"

#include "app/pos/PosLogic.h"
#include "app/printing/PrintDispatch.h"
#include "app/printing/PrnPosSlip.h"

namespace pos {
namespace {

// The text is trimmed before it is compared, so " 4 " still selects the detail slip. An empty
// result means "no slip": PosLayoutName and StartPosPrint both ask here first and then look LINE6
// up among the sale layouts, so the name reported and the paper printed follow the same choice.
std::optional<prn::TSlipKind> SlipFor(const QString& line6) {
    const QString s = line6.trimmed();
    if (s == QLatin1String("4")) return prn::TSlipKind::Detail;
    if (s == QLatin1String("5")) return prn::TSlipKind::Sum;
    return std::nullopt;
}

} // namespace

QString PosLayoutName(const QString& line6, int mode) {
    if (const auto slip = SlipFor(line6))
        return *slip == prn::TSlipKind::Detail ? QStringLiteral("tPos_Slip_Detail") : QStringLiteral("tPos_Slip_Sum");
    const auto id = prn::LayoutFor(prn::TPrintScreen::PointOfSale, prn::TPrintButton::Document, mode, line6);
    return id ? QString::fromLatin1(prn::Layout(*id).Name) : QString();
}

bool StartPosPrint(const TPosPrintJob& job, QWidget* parent) {
    const QString view = job.View1.trimmed();
    // VIEW1 is tested before anything is created, so a value such as "2" returns false with no
    // slip or layout made.
    if (view != QLatin1String("0") && view != QLatin1String("1")) return false;
    const bool preview = view == QLatin1String("0");
    if (const auto slip = SlipFor(job.Line6)) {
        auto s = std::make_unique<prn::TPosSlip>(*slip);
        // The request has to be set before Start: the slip is moved into that call and s no longer
        // holds it afterwards.
        s->SetRequest({job.DocNo, job.CashReceived, job.CashChange});
        prn::TPosSlip::Start(std::move(s), preview, parent);
        return true;
    }
    const auto id = prn::LayoutFor(prn::TPrintScreen::PointOfSale, prn::TPrintButton::Document, job.Mode, job.Line6);
    if (!id) return false;
    auto layout = std::make_unique<prn::TPrnLayout>(*id);
    layout->SetRequest({job.DocNo, job.Mode, job.CopyKind});
    prn::TPrnLayout::Start(std::move(layout), preview, parent);
    return true;
}

} // namespace pos
