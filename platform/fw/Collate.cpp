/*
 * Hands text comparison straight to the platform layer's collation, result unchanged.
 */
#include "platform/fw/Collate.h"

#include "platform/os/Collation.h"

namespace fw {

int CollateCompare(std::string_view a, std::string_view b, bool caseInsensitive) {
    return os::CollateCompare(a, b, caseInsensitive);
}

} // namespace fw
