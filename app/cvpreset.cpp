// Canvas presets and their "/cvpreset" record: a sequence of entries, each
// a preset's property-set text or the byte "-" for a separator, each ended
// by a zero byte, and one final zero byte.
#include "app/cvpreset.h"

#include "app/settings.h"
#include "foundation/err.h"
#include "foundation/listmodel.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/vfs.h"
#include "foundation/wsb.h"
#include "ui/resolution.h"

#include <cmath>
#include <cstddef>
#include <cstring>

ListModel* cvpreset_list;

const RecordSchema cvpreset_schema[] = {
    {SCHEMA_BYTES, 16, (u32)offsetof(CanvasPreset, format), "cm"},
    {SCHEMA_I32, 4, (u32)offsetof(CanvasPreset, background_color), "usrbgc"},
    {SCHEMA_WSTR, CVPRESET_LABEL_MAX, (u32)offsetof(CanvasPreset, label), "label"},
    {SCHEMA_END, 0, 0, nullptr},
};

namespace {

#define CVPRESET_RECORD "/cvpreset"
#define CVPRESET_READ_MAX 262144u

bool preset_within_limits(const CanvasPreset* p)
{
    const CanvasFormat& f = p->format;
    return f.size_unit < 4 && f.resolution_unit < 2 && f.resolution <= CVPRESET_RESOLUTION_MAX &&
           f.width <= CVPRESET_SIZE_MAX && f.height <= CVPRESET_SIZE_MAX;
}

// Appends the preset as an entry labelled with its label; the entry owns it.
bool preset_append(ListModel* list, CanvasPreset* p)
{
    ListModelItem* item = listmodel_add(list, 0, 0, p->label);
    if (!item) return false;
    item->user = p;
    return true;
}

void item_free_preset(ListModelItem* item)
{
    if (!(item->flags & LISTMODEL_SEPARATOR)) mem_free(item->user);
    item->user = nullptr;
}

// A dimension in pixels: rounded to nearest, ties to even (the default
// rounding mode), after the clamp.
i32 dimension_pixels(u32 unit, u32 resolution, double value)
{
    return (i32)std::nearbyint(size_to_pixels(unit, resolution, value));
}

ListModel* builtin_list()
{
    ListModel* list = listmodel_create();
    if (!list) return nullptr;
    struct Builtin {
        double w, h;
        u32 unit;
        double ppi;
        const wchar_t* label;
    };
    static const Builtin blocks[3][2] = {
        {{512, 512, SIZE_UNIT_PIXELS, 72, L"512 \u00D7 512 - 72ppi"},
         {1024, 1024, SIZE_UNIT_PIXELS, 72, L"1024 \u00D7 1024 - 72ppi"}},
        {{182, 257, SIZE_UNIT_MM, 300, L"B5 - 300ppi"}, {182, 257, SIZE_UNIT_MM, 350, L"B5 - 350ppi"}},
        {{210, 297, SIZE_UNIT_MM, 300, L"A4 - 300ppi"}, {210, 297, SIZE_UNIT_MM, 350, L"A4 - 350ppi"}},
    };
    for (u32 b = 0; b < 3; b++) {
        if (b && !listmodel_add_separator(list)) goto fail;
        for (const Builtin& p : blocks[b])
            if (cvpreset_add(list, p.w, p.h, p.unit, p.ppi, RES_UNIT_INCH, p.label) != 0) goto fail;
    }
    list->changed = 0;
    return list;
fail:
    cvpreset_list_free(list);
    return nullptr;
}

} // namespace

int cvpreset_add(ListModel* list, double width, double height, u32 size_unit, double resolution,
                 u32 resolution_unit, const wchar_t* label)
{
    if (!list) return -1;
    auto* p = static_cast<CanvasPreset*>(mem_alloc_zero(sizeof(CanvasPreset)));
    if (!p) return -1;
    p->format.size_unit = (u8)(size_unit > 0xFF ? 0xFF : size_unit);
    p->format.resolution_unit = (u8)(resolution_unit > 0xFF ? 0xFF : resolution_unit);
    p->format.resolution = res_to_fixed(resolution_unit == RES_UNIT_CM ? RES_UNIT_CM : RES_UNIT_INCH, resolution);
    p->format.width = dimension_pixels(size_unit, p->format.resolution, width);
    p->format.height = dimension_pixels(size_unit, p->format.resolution, height);
    p->background_color = CVPRESET_BACKGROUND;
    wsb_copy(p->label, CVPRESET_LABEL_MAX, label ? label : L"");
    if (size_unit >= 4 || resolution_unit >= 2 || !preset_within_limits(p) || !preset_append(list, p)) {
        mem_free(p);
        return -1;
    }
    return 0;
}

void cvpreset_list_free(ListModel* list)
{
    if (!list) return;
    for (ListModelItem* i = list->first; i; i = i->next) item_free_preset(i);
    listmodel_destroy(list);
}

ListModel* cvpreset_parse(const char* text, u32 length)
{
    ListModel* list = listmodel_create();
    if (!list) return nullptr;
    u32 pos = 0;
    while (pos < length && text[pos]) {
        if (text[pos] == '-') {
            if (pos + 1 >= length || text[pos + 1] != 0) {
                err_inv(L"Canvas presets data is broken. (offset %u)", pos);
                cvpreset_list_free(list);
                return nullptr;
            }
            if (!listmodel_add_separator(list)) break;
            pos += 2;
            continue;
        }
        PropertySet* set = nullptr;
        const u32 start = pos;
        u32 at = pos, line = 0;
        if (propset_read_text(&set, text, length, L"/cvpreset", &at, &line) != 0) {
            cvpreset_list_free(list);
            return nullptr;
        }
        // The set ends at its own zero byte, which the reader steps over, or
        // at a "." line, which the zero follows.
        if (text[at - 1] != 0) {
            while (at < length && text[at]) at++;
            at++;
        }
        pos = at;
        auto* p = static_cast<CanvasPreset*>(mem_alloc_zero(sizeof(CanvasPreset)));
        if (p) propset_to_struct(set, cvpreset_schema, p);
        propset_free(&set);
        if (!p) break;
        p->label[CVPRESET_LABEL_MAX - 1] = 0;
        // What another program or a damaged file wrote gets no further than
        // what cvpreset_add would take.
        if (!preset_within_limits(p)) {
            err_inv(L"Canvas presets data is broken. (offset %u)", start);
            mem_free(p);
            cvpreset_list_free(list);
            return nullptr;
        }
        if (!preset_append(list, p)) {
            mem_free(p);
            break;
        }
    }
    if (pos < length && text[pos]) { // out of memory
        cvpreset_list_free(list);
        return nullptr;
    }
    list->changed = 0;
    return list;
}

char* cvpreset_format(ListModel* list, u32* length)
{
    // No longer than the reader takes of the record: a longer one would
    // read back cut inside its last preset.
    const u32 room = SETTINGS_RECORD_LIMIT - 1; // the final zero byte after it
    char* text = static_cast<char*>(mem_alloc(CVPRESET_READ_MAX));
    if (!text) return nullptr;
    u32 pos = 0;
    for (ListModelItem* i = list->first; i; i = i->next) {
        if (i->flags & LISTMODEL_SEPARATOR) {
            if (pos + 2 > room) goto fail;
            text[pos++] = '-';
            text[pos++] = 0;
            continue;
        }
        PropertySet* set = nullptr;
        if (propset_from_struct(&set, cvpreset_schema, i->user) != 0) goto fail;
        const ErrorCode e = propset_write_text(text, room, false, &pos, set);
        propset_free(&set);
        if (e) goto fail;
    }
    text[pos++] = 0;
    *length = pos;
    return text;
fail:
    mem_free(text);
    return nullptr;
}

int cvpreset_read()
{
    ListModel* list = nullptr;
    Fcb* f = nullptr;
    const ErrorCode open = settings_archive ? vfs_file_open(settings_archive, &f, OPEN_EXISTING, 0, CVPRESET_RECORD)
                                            : (ErrorCode)ERROR_FILE_NOT_FOUND;
    if (open == 0) {
        char* text = static_cast<char*>(mem_alloc(CVPRESET_READ_MAX + 1));
        u32 got = 0;
        if (text && vfs_file_read_some(f, text, (i32)CVPRESET_READ_MAX, &got) == 0) {
            if (got > SETTINGS_RECORD_LIMIT) got = SETTINGS_RECORD_LIMIT;
            text[got] = 0;
            list = cvpreset_parse(text, got);
        }
        mem_free(text);
        vfs_file_close(&f);
    }
    // No record, or one that cannot be used: the program's own presets, so
    // that the start-up does not fail over a settings record.
    if (!list) list = builtin_list();
    if (!list) return -1;
    cvpreset_list_free(cvpreset_list);
    cvpreset_list = list;
    settings_save_hooks.cvpreset_write = [] { cvpreset_write(); };
    return 0;
}

int cvpreset_write()
{
    if (!settings_archive) return 0;
    if (!cvpreset_list) return -1;
    if (!cvpreset_list->changed) return 0;
    u32 length = 0;
    char* text = cvpreset_format(cvpreset_list, &length);
    if (!text) return -1;
    const ErrorCode e = settings_blob_write(text, length, CVPRESET_RECORD);
    mem_free(text);
    if (e) return -1;
    cvpreset_list->changed = 0;
    return 0;
}

void cvpreset_term()
{
    settings_save_hooks.cvpreset_write = nullptr;
    cvpreset_list_free(cvpreset_list);
    cvpreset_list = nullptr;
}
