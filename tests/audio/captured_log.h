#pragma once

// The log capture lives with the other test helpers; kept here for the files that
// still include it by this name.
#include "support/captured_log.h"
