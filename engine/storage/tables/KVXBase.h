#pragma once
// The engine's abstract base: table definitions and their stream forms, the session with its
// named objects, the cursor, and what the engine uses of the SQL engine's expressions.
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseExpression.h"
#include "engine/storage/tables/KVXBaseSession.h"
