#include "app/standins.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/uitext.h"
#include "foundation/err.h"

