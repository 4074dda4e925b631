#include "platform/fw/Exception.h"

namespace fw {

void Abort() { throw EAbort(); }

} // namespace fw
