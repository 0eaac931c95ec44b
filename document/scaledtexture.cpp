// Scaled textures: sizes per scale and level, the reductions rendered once,
// and wrapped sampling.
#include "document/scaledtexture.h"

#include "document/tilegrid.h"
#include "foundation/mem.h"

void scaled_texture_free(ScaledTexture** var)
{
    if (!var || !*var) return;
    ScaledTexture* t = *var;
    *var = nullptr;
    imgbuf_release(&t->image);
    imgbuf_release(&t->source);
    mem_free(t);
}
