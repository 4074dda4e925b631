#pragma once
// The consignment-slip screen Tcreditnote2: the general document screen's form over the slip's
// logic, with the re-consign button "ฝาก&ต่อ" on the toolbar; its print button prints the slip's
// own layout.
#include "app/documents/Cmobile.h"
#include "app/documents/ConsignSlip.h"

class Tcreditnote2 : public Tmobile {
    Q_OBJECT
public:
    explicit Tcreditnote2(QWidget* parent = nullptr);

    docs::TConsignLogic& Consign() { return static_cast<docs::TConsignLogic&>(Logic()); }

protected:
    void ShowState() override;

private:
    ui::TSpeedButton* reconsign_ = nullptr;
};
