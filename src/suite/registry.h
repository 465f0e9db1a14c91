// The product registry lives in its own module (registry/), below both the account-service
// client and the launcher; this header keeps the name under which the suite's code includes it.
#pragma once

#include "registry/registry.h"
