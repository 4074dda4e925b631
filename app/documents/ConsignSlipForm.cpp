// The consignment-slip screen's form. See ConsignSlipForm.h.
#include "app/documents/ConsignSlipForm.h"

#include "app/printing/PrintDispatch.h"
#include "app/shell/myVar.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiText.h"

#include <QHBoxLayout>

// Builds the document form over a consignment logic and puts one more button on its toolbar. A
// click runs ReConsignSlip on that logic, while ShowState sets the button's visibility and
// enabling from the logic's state. The logic type passed here is what makes the cast in Consign()
// valid.
Tcreditnote2::Tcreditnote2(QWidget* parent)
    : Tmobile(std::make_unique<docs::TConsignLogic>(), QStringLiteral("Tcreditnote2"), false,
              static_cast<int>(prn::TPrintScreen::Consignment), parent) {
    reconsign_ = new ui::TSpeedButton(panel2_);
    reconsign_->setObjectName(QStringLiteral("SpeedButton11"));
    reconsign_->setText(QString::fromUtf8("ฝาก&ต่อ"));
    reconsign_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    reconsign_->setMinimumHeight(30);
    reconsign_->OnClick = [this] { Consign().ReConsignSlip(); };
    // Beside the new button, before the state mark and the stretch.
    auto* bar = static_cast<QHBoxLayout*>(panel2_->layout());
    bar->insertWidget(bar->indexOf(tools_.at(docs::TTool::New)) + 1, reconsign_);
}

void Tcreditnote2::ShowState() {
    Tmobile::ShowState();
    if (!reconsign_ || !Logic().Activated()) return;
    reconsign_->setVisible(Consign().ReConsignVisible());
    // Both must agree: the slip's own test (no header or line entry open) and the state of the New
    // tool.
    reconsign_->setEnabled(Consign().ReConsignEnabled() && Logic().Tool(docs::TTool::New).Enabled);
}
