// Set operations, projection, GROUP BY with HAVING and TOP over real tables, against references
// computed from the rows.
#include "PlanTestSupport.h"

using namespace plantest;

namespace {

class SetAndGroupTest : public PlanTest {};

} // namespace
