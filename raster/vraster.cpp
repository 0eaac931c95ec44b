#include "raster/vraster.h"

int vraster_init()
{
    return 0;
}

void vraster_exit()
{
}
