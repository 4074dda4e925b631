#include "platform/fw/Exception.h"
