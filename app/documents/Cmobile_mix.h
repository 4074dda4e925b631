#pragma once
// The assorted-sale screen Tmobile_mix (sales in modes 1 and 2 with assorted pricing): the
// document screen's form over the assorted-sale logic, with the mix group in the lines grid and
// on the line panel, and the assorted sale's print dispatch.
#include "app/documents/Cmobile.h"
#include "app/documents/DocMixScreen.h"

class Tmobile_mix : public Tmobile {
    Q_OBJECT
public:
    explicit Tmobile_mix(QWidget* parent = nullptr);

    docs::TMixScreenLogic& MixLogic() { return static_cast<docs::TMixScreenLogic&>(Logic()); }
};
