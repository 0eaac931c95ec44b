#include "app/standins.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/uitext.h"
#include "foundation/err.h"


int material_registry_init() { return 0; }
void material_registry_term() {}
