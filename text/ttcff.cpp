// The CFF and CFF2 outline data of a face. There is no CFF reader yet: a
// face whose outlines are CFF charstrings cannot be loaded, so that text set
// in it draws with the fallback face rather than not at all. The CFF reader
// takes this call's place.
#include "foundation/err.h"
#include "text/ttint.h"

ErrorCode ttface_read_cff(FontFace*, Stream*, FontTable*)
{
    err_app(ERRCAT_FONT, L"CFF outlines are not supported.");
    return TTERR_UNSUPPORTED;
}
