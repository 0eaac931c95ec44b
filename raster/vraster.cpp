#include "raster/vraster.h"

#include "foundation/noop.h"

int vraster_init()
{
    noop_callback();
    return 0;
}
