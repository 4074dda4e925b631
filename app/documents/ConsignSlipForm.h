#pragma once
// The consignment-slip screen Tcreditnote2: the general document screen's form over the slip's
// logic, with the re-consign button "ฝาก&ต่อ" on the toolbar and the slip's printed form.
#include "app/documents/Cmobile.h"
#include "app/documents/ConsignSlip.h"

class Tcreditnote2 : public Tmobile {
    Q_OBJECT
public:
    explicit Tcreditnote2(QWidget* parent = nullptr);

    docs::TConsignLogic& Consign() { return static_cast<docs::TConsignLogic&>(Logic()); }

protected:
    void ShowState() override;
    void Print(int button) override;

private:
    ui::TSpeedButton* reconsign_ = nullptr;
};
