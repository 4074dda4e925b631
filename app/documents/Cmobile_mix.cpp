// The assorted-sale screen's form. See Cmobile_mix.h.
#include "app/documents/Cmobile_mix.h"

#include "app/printing/PrintDispatch.h"

// Hands Tmobile its own logic object, which is what makes the static_cast in MixLogic() valid.
Tmobile_mix::Tmobile_mix(QWidget* parent)
    : Tmobile(std::make_unique<docs::TMixScreenLogic>(), QStringLiteral("Tmobile_mix"), true,
              static_cast<int>(prn::TPrintScreen::AssortedSale), parent) {}
