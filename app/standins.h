// Shell services whose full form is still to come, under the names the start,
// the main window and the shutdown call. Each does the least that keeps the
// program's start and stop in order and writes a trace line where it acts.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#include "app/modal.h"
#include "app/notice.h"
#include "app/settings.h"

