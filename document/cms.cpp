// Profiles and display tables. Tables are built on the session thread; the
// compositing workers only read an installed table.
#include "document/cms.h"

#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/mem.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <windows.h>

// ICC profile that cannot be opened.
#define CMS_ERR_PROFILE 0xE0030002u

static const cmsUInt32Number CMS_GREY_FLOAT = TYPE_GRAY_FLT; // 0x43000C
static const cmsUInt32Number CMS_BGR_FLOAT = TYPE_BGR_FLT;   // 0x44041C
// No cache, no optimisation: the table samples the transform itself.
static const cmsUInt32Number CMS_TABLE_FLAGS = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
// The lattice has 33 points per channel, point k standing for k / 32.
static const int CMS_LATTICE = 33;

static bool set_description(cmsHPROFILE p, const char* name)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return false;
    bool ok = cmsMLUsetASCII(mlu, "en", "US", name) && cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// The grey working space: D50 white and the red tone curve of sRGB.
static cmsHPROFILE grey_profile_create()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return nullptr;
    cmsHPROFILE grey = nullptr;
    const cmsToneCurve* trc = (const cmsToneCurve*)cmsReadTag(srgb, cmsSigRedTRCTag);
    if (trc) {
        cmsCIExyY d50 = {0.345702, 0.358537, 1.0};
        grey = cmsCreateGrayProfile(&d50, trc);
    }
    cmsCloseProfile(srgb);
    return grey;
}

Blob* cms_working_profile_create(u32 color_mode)
{
    cmsHPROFILE p = color_mode == 1 ? grey_profile_create() : cmsCreate_sRGBProfile();
    if (!p) {
        err_app(ERRCAT_INCOHERENT, L"Cannot create sRGB profile.");
        return nullptr;
    }
    Blob* blob = nullptr;
    cmsUInt32Number size = 0;
    if (set_description(p, color_mode == 1 ? "sGray" : "sRGB") && cmsSaveProfileToMem(p, nullptr, &size) &&
        size > 0) {
        blob = blob_create(size, nullptr);
        if (blob && !cmsSaveProfileToMem(p, blob->data, &size)) blob_release(&blob);
    }
    cmsCloseProfile(p);
    return blob;
}

static cmsHPROFILE open_blob(const Blob* b) { return cmsOpenProfileFromMem(b->data, b->size); }

// The built-in sRGB profile as it reads back from its stored form. A working
// profile is stored (colorants as 16.16 fixed point); against the unrounded
// built-in one the matrices differ by that rounding, which the steep foot of
// the sRGB curve turns into several units of crosstalk near black.
static cmsHPROFILE srgb_as_stored()
{
    Blob* b = cms_working_profile_create(0);
    if (!b) return nullptr;
    cmsHPROFILE p = open_blob(b);
    blob_release(&b);
    return p;
}

void* colour_transform_to_display(u32 color_mode, const Blob* source, const Blob* destination)
{
    if (!source) return nullptr;
    cmsHPROFILE src = open_blob(source);
    if (!src) err_app(ERRCAT_INCOHERENT, L"Cannot open source profile.");
    cmsHPROFILE dst;
    if (destination) {
        dst = open_blob(destination);
        if (!dst) err_app(ERRCAT_INCOHERENT, L"Cannot open distination profile.");
    } else {
        dst = srgb_as_stored();
        if (!dst) err_app(ERRCAT_INCOHERENT, L"Cannot create distination profile.");
    }
    cmsHTRANSFORM t = nullptr;
    if (src && dst) {
        t = cmsCreateTransform(src, color_mode == 1 ? CMS_GREY_FLOAT : CMS_BGR_FLOAT, dst, CMS_BGR_FLOAT,
                               INTENT_PERCEPTUAL, CMS_TABLE_FLAGS);
        if (!t) err_app(ERRCAT_INCOHERENT, L"Cannot create color transform.");
    }
    // A transform keeps what it needs of its profiles.
    if (src) cmsCloseProfile(src);
    if (dst) cmsCloseProfile(dst);
    return t;
}

// Float output to the table's 1.0 = 0x4000, rounded to nearest. Float
// transforms are unbounded: colours outside the monitor's gamut are clipped
// to what the display kernels can hold.
static u16 table_value(float v)
{
    if (!(v > 0.0f)) return 0; // also NaN
    if (v >= 1.0f) return 0x4000;
    return (u16)std::lround((double)v * 0x4000);
}

static u16* build_lut(u32 color_mode, const Blob* source, const Blob* destination);

// The last table built, with what it was built from: a canvas opened or
// made is given the same table as the one before it almost always (the
// working profile on the same monitor), and building one samples the
// transform 35937 times (some 40 ms). Profiles that differ only in their
// creation time (bytes 24 to 35 of the header) give the same table. Kept in
// the C heap for the whole run, out of the memory manager's figures.
namespace {
struct LastLut {
    SRWLOCK lock = SRWLOCK_INIT;
    u32 color_mode = 0;
    std::vector<u8> source, destination;
    bool has_destination = false;
    std::vector<u8> table; // empty: none kept
} last_lut;

bool same_profile(const std::vector<u8>& kept, const Blob* b)
{
    if (kept.size() != b->size) return false;
    const size_t date = 24, date_end = 36;
    if (b->size < date_end) return memcmp(kept.data(), b->data, b->size) == 0;
    return memcmp(kept.data(), b->data, date) == 0 &&
           memcmp(kept.data() + date_end, b->data + date_end, b->size - date_end) == 0;
}
} // namespace

u16* cms_build_lut(u32 color_mode, const Blob* source, const Blob* destination)
{
    if (!source) return nullptr;
    bool grey = color_mode == 1;
    const size_t bytes = grey ? DISPLAY_LUT1D_BYTES : DISPLAY_LUT3D_BYTES;
    AcquireSRWLockExclusive(&last_lut.lock);
    if (!last_lut.table.empty() && last_lut.color_mode == color_mode && same_profile(last_lut.source, source) &&
        last_lut.has_destination == (destination != nullptr) &&
        (!destination || same_profile(last_lut.destination, destination))) {
        u16* copy = (u16*)mem_alloc(bytes);
        if (copy) memcpy(copy, last_lut.table.data(), bytes);
        ReleaseSRWLockExclusive(&last_lut.lock);
        return copy;
    }
    ReleaseSRWLockExclusive(&last_lut.lock);
    u16* table = build_lut(color_mode, source, destination);
    if (table) {
        AcquireSRWLockExclusive(&last_lut.lock);
        last_lut.color_mode = color_mode;
        last_lut.source.assign(source->data, source->data + source->size);
        last_lut.has_destination = destination != nullptr;
        if (destination) last_lut.destination.assign(destination->data, destination->data + destination->size);
        else last_lut.destination.clear();
        last_lut.table.assign((const u8*)table, (const u8*)table + bytes);
        ReleaseSRWLockExclusive(&last_lut.lock);
    }
    return table;
}

static u16* build_lut(u32 color_mode, const Blob* source, const Blob* destination)
{
    cmsHTRANSFORM t = (cmsHTRANSFORM)colour_transform_to_display(color_mode, source, destination);
    if (!t) return nullptr;
    bool grey = color_mode == 1;
    u16* table = (u16*)mem_alloc_zero(grey ? DISPLAY_LUT1D_BYTES : DISPLAY_LUT3D_BYTES);
    if (table) {
        float in[CMS_LATTICE * 3], out[CMS_LATTICE * 3];
        if (grey) {
            for (int i = 0; i < CMS_LATTICE; i++) in[i] = i / 32.0f;
            cmsDoTransform(t, in, out, CMS_LATTICE);
            for (int i = 0; i < CMS_LATTICE; i++) table[i] = table_value(out[i * 3]); // blue
        } else {
            // Entry (b, g, r) at ((b * 33) + g) * 33 + r: one call per (b, g) row of red.
            for (int b = 0; b < CMS_LATTICE; b++)
                for (int g = 0; g < CMS_LATTICE; g++) {
                    for (int r = 0; r < CMS_LATTICE; r++) {
                        in[r * 3 + 0] = b / 32.0f;
                        in[r * 3 + 1] = g / 32.0f;
                        in[r * 3 + 2] = r / 32.0f;
                    }
                    cmsDoTransform(t, in, out, CMS_LATTICE);
                    u16* row = table + (size_t)((b * CMS_LATTICE + g) * CMS_LATTICE) * 3;
                    for (int k = 0; k < CMS_LATTICE * 3; k++) row[k] = table_value(out[k]);
                }
        }
    }
    cmsDeleteTransform(t);
    return table;
}

ErrorCode cms_profile_description(const Blob* profile, wchar_t* buffer, u32 size)
{
    if (size) buffer[0] = 0;
    cmsHPROFILE p = profile ? open_blob(profile) : nullptr;
    if (!p) return CMS_ERR_PROFILE;
    char text[256];
    text[0] = 0;
    if (!cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text) || !text[0])
        if (!cmsGetProfileInfoASCII(p, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text, sizeof text))
            text[0] = 0;
    if (!text[0]) {
        u32 sig = cmsGetColorSpace(p);
        int n = 0;
        for (int shift = 24; shift >= 0; shift -= 8) {
            char c = (char)(sig >> shift);
            if ((u8)c >= 33) text[n++] = c;
        }
        text[n] = 0;
    }
    cmsCloseProfile(p);
    if (size) {
        u32 i = 0;
        for (; text[i] && i + 1 < size; i++) buffer[i] = (wchar_t)(u8)text[i];
        buffer[i] = 0;
    }
    return 0;
}
