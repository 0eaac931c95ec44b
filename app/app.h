// The application shell's entry, called by the process entry.
#pragma once

#include "foundation/proc.h"
