#include "brush/params.h"

#include "brush/engine.h"
#include "brush/pressure.h"
#include "brush/matdata.h"
#include "brush/toolrec.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Settings are unsigned: a stored -1 is the largest value and clamps to max.
u32 clampu(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }

bool pixel_pen(u32 kind) { return kind == KIND_PIXEL_PEN || (kind >= KIND_BINARY_SELECTION_PEN && kind <= KIND_BINARY_ERASER); }
bool selection_pen(u32 kind)
{
    return kind == KIND_SELECTION_PEN || kind == KIND_SELECTION_ERASER || kind == KIND_BINARY_SELECTION_PEN ||
           kind == KIND_BINARY_SELECTION_ERASER;
}
bool blends(u32 kind) { return (kind >= KIND_BRUSH && kind <= KIND_MARKER) || kind == KIND_BLUR || kind == KIND_SMUDGE; }

// The block after the clamps and the values each kind forces.
BrushParamBlock clamped_block(const BrushParamBlock& in, u32 kind, u32 canvas_texture)
{
    BrushParamBlock b = in;
    b.minsize = clampu(b.minsize, 0, 100);
    b.curdens = clampu(b.curdens, 0, 100);
    b.mindens = clampu(b.mindens, 0, 100);
    b.hardness = clampu(b.hardness, 0, 100);
    b.densamp = clampu(b.densamp, 0, 100);
    b.wavno = clampu(b.wavno, 0, 4);
    b.fomcat = clampu(b.fomcat, 0, 3);
    b.texcat = clampu(b.texcat, 0, 2);
    b.blotscl = clampu(b.blotscl, 0, 500);
    b.blotval = clampu(b.blotval, 0, 100);
    b.texval = clampu(b.texval, 0, 100);
    b.texscl = clampu(b.texscl, 0, 500);
    b.texscr = clampu(b.texscr, 0, 100);
    // The two "no asset" ids read as one.
    if (b.form_id == 0xffffffffu) b.form_id = 0xfffffffeu;
    if (b.texture_id == 0xffffffffu) b.texture_id = 0xfffffffeu;
    b.szsens = clampu(b.szsens, 0, 200);
    b.dnsens = clampu(b.dnsens, 0, 200);
    b.blsens = clampu(b.blsens, 0, 200);
    b.blend = clampu(b.blend, 0, 100);
    b.dilution = clampu(b.dilution, 0, 100);
    b.persist = clampu(b.persist, 0, 100);
    b.blurthres = clampu(b.blurthres, 0, 100);
    switch (kind) {
    case KIND_MARKER:
        b.dilution = 0;
        b.dlprsf = 0;
        b.blurthres = 0;
        b.keepaf = 0;
        if (b.blend == 0 && b.persist == 0) b.blprsf = 0;
        break;
    case KIND_SCATTER:
        b.fomcat = FORM_SCATTER;
        b.flattenf = 0;
        b.hardness = 0;
        b.wavno = 0;
        break;
    case KIND_SMUDGE:
        if (b.fomcat >= FORM_SHAPE) b.fomcat = 0, b.form_id = 0;
        b.flattenf = 0;
        b.hardness = 0;
        break;
    case KIND_INK_PEN:
        b.fomcat = 0;
        b.form_id = 0;
        b.flattenf = 0;
        b.texcat = canvas_texture ? 1 : 0;
        b.texture_id = 0;
        break;
    case KIND_INK_BINARY_PEN:
    case KIND_INK_BINARY_ERASER:
        b.fomcat = 0;
        b.form_id = 0;
        b.flattenf = 0;
        b.texcat = 0;
        b.texture_id = 0;
        b.mindens = 0;
        b.curdens = 100;
        b.wavno = 4;
        break;
    default:
        // The pixel pens and the linework eraser paint plain full-density
        // pixels: no form, texture, softness or density pressure.
        if (pixel_pen(kind) || kind == KIND_INK_ERASER) {
            b.fomcat = 0;
            b.form_id = 0;
            b.flattenf = 0;
            b.dnprsf = 0;
            b.texcat = 0;
            b.texture_id = 0;
            b.hardness = 0;
            b.mindens = 0;
            b.curdens = 100;
            b.wavno = kind == KIND_INK_ERASER ? 4 : 0;
        }
        break;
    }
    if (b.fomcat >= FORM_BRISTLE) b.densamp = 0;
    return b;
}

i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The bound material of the tool, or null.
const MaterialData* form_material(const ToolRecord* tool)
{
    const auto* rt = (const BrushToolRuntime*)tool->runtime;
    return rt ? (const MaterialData*)rt->form_data : nullptr;
}

// The asset's stamp tables: the first n entries (n at least 1).
void stamp_tables(StampSettings* st, const BrushToolRuntime* rt)
{
    const u32 n = rt ? std::min(std::max(rt->stamp_total, 1u), (u32)STAMP_MAX) : 1;
    for (u32 g = 0; g < STAMP_GROUPS; g++) st->group_count[g] = rt ? std::min(rt->stamp_counts[g], (u32)STAMP_MAX) : 0;
    if (!rt) st->group_count[0] = 1;
    for (u32 i = 0; i < n; i++) {
        st->stamp_map[i] = rt ? (u8)std::min<u32>(rt->stamp_map[i], STAMP_GROUPS - 1) : 0;
        st->image_index[i] = rt ? (u8)std::min<u32>(rt->image_index[i], STAMP_MAX - 1) : 0;
    }
}

// Brush shape (form 3) and scatter shape (form 4) settings.
void stamp_params(BrushStroke* s, const BrushParamBlock& b, const ToolRecord* tool, bool scatter)
{
    StampSettings& st = s->stamp;
    st = {};
    const auto* rt = (const BrushToolRuntime*)tool->runtime;
    const MaterialData* md = form_material(tool);
    st.has_shape = md != nullptr;
    st.images = md ? md->shapes : nullptr;
    st.colour_images = scatter && md && rt->shape_32bit;
    stamp_tables(&st, md ? rt : nullptr);
    st.opacity_factor = clampu(b.scatden, 0, 100) * 0.01;
    st.spacing_factor = clampu(b.scatspc, 0, scatter ? 1000 : 50) * 0.01;
    st.area_sampling = b.scathqsf != 0;
    if (scatter) {
        st.along = b.scataldf != 0;
        st.gaussian = b.scatgauf != 0;
        st.own_size = b.scatabsf != 0;
        st.pixel_snap = b.scatintf != 0;
        st.random_order = b.scatranf != 0;
        st.hardness = clampu(b.scathard, 0, 100) * 0.01;
        st.count = clampu(b.scatcnt, 0, 20);
        st.count_jitter = clampu(b.scatcnj, 0, 100) * 0.01;
    } else {
        st.count = 1;
        st.along = 1;
        st.random_order = 1;
    }
    const double deg = std::numbers::pi / 180.0;
    bool anchored = false;
    for (u32 g = 0; g < STAMP_GROUPS; g++) {
        const BrushShapeGroupKeys& k = b.scat[g];
        StampGroup& G = st.groups[g];
        G.angle_source = clampu(k.scatanc, 0, 2);
        G.base_angle = clampi(k.scatang, -180, 180) * deg;
        G.angle_jitter = clampu(k.scatanj, 0, 100) * 0.01;
        G.size_factor = clampu(k.scatscl, 1, 200) * 0.01;
        G.frequency = clampu(k.scatfrq, 1, 100);
        G.size_jitter = clampu(k.scatszj, 0, scatter ? 100 : 50) * 0.01;
        G.scatter = clampu(k.scatsct, 0, scatter ? 1000 : 50) * 0.01;
        if (scatter) {
            G.own_size = (float)clampu(k.scatsiz, 1, 5000);
            G.aspect = clampi(k.scatwth, -99, 99) * 0.01;
            G.aspect_jitter = clampu(k.scatwhj, 0, 100) * 0.01;
            G.colour_mix = clampu(k.scatcolj, 0, 100) * 0.01;
            G.hue_jitter = clampu(k.scathuej, 0, 100) * 0.01;
            G.saturation_jitter = clampu(k.scatsatj, 0, 100) * 0.01;
            G.value_jitter = clampu(k.scatbrij, 0, 100) * 0.01;
            G.colour_jitter = k.scatcolj || k.scathuej || k.scatsatj || k.scatbrij;
            G.each_shape = k.scataesf != 0;
        }
        const bool has_stamps = md ? st.group_count[g] != 0 : g == 0;
        if (has_stamps && (G.angle_source == 1 || (scatter && G.scatter != 0.0 && !st.along))) anchored = true;
    }
    s->gate_enabled = anchored;
}

// An 8-bit channel as a 16-bit one of 1.0 = 0x4000 (truncated).
u16 channel16(u8 c) { return (u16)((u32)c * 16384u / 255u); }

} // namespace

BrushColours brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};

u32 brush_colours_main()
{
    return (u32)brush_colours.main[0] << 16 | (u32)brush_colours.main[1] << 8 | brush_colours.main[2];
}

void brush_colours_set_main(u32 rgb)
{
    brush_colours.main[0] = (u8)(rgb >> 16);
    brush_colours.main[1] = (u8)(rgb >> 8);
    brush_colours.main[2] = (u8)rgb;
    brush_colours.main_transparent = 0;
}

u8 brush_colours_drawing_flag() { return brush_colours.main_transparent ? 0 : 0xFF; }

void brush_colours_set_drawing_flag(u8 flag) { brush_colours.main_transparent = flag ? 0 : 1; }

namespace {

// The shape a Pen stroke becomes draws as the stroke painted: its width,
// densities, softness, texture and edge; a Binary Pen's shape is its width
// alone, drawn with hard pixel dabs. The fitting tolerance (also the
// erasers', for what is left of a cut stroke) is the fitting
// setting (1 .. 5 canvas pixels), and with scale adaptation it and the
// anti-hook length are screen pixels, as many canvas pixels as the view
// shows in one.
void linework_ink_from_block(BrushStroke* s, const BrushParamBlock& b, u32 kind)
{
    BrushStroke::LineworkInk& k = s->linework_ink;
    k = {};
    ShapeProperties& p = k.props;
    p.width = (float)std::min(std::max(s->size, 0.1), 5000.0);
    if (kind == KIND_INK_BINARY_PEN) {
        p.pixel_snap = 1;
    } else {
        p.curdens = (float)(clampu(b.curdens, 0, 100) * 0.01);
        p.mindens = (float)(clampu(b.mindens, 0, 100) * 0.01);
        p.texval = (float)(clampu(b.texval, 0, 100) * 0.01);
        p.hardness = (float)(clampu(b.hardness, 0, 100) * 0.01);
        p.wavno = clampu(b.wavno, 0, 4);
        p.densamp = (float)(clampu(b.densamp, 0, 100) * 0.01);
        p.texscr = (u8)clampu(b.texscr, 0, 100);
        p.v1dnprsf = b.v1dnprsf ? 1 : 0;
        p.v1_tool = s->first_gen_preset;
    }
    k.path_type = (u8)clampu(b.pathtype, 0, 2);
    k.pressure_copy = b.mkprscpf ? 1 : 0;
    const double scale = b.scladapt ? s->view_factor2 : 1.0;
    k.correction = clampu(b.fitting, 1, 5) * scale;
    k.anti_hook = clampu(b.antihook, 0, 10) * s->view_factor2;
}

} // namespace

void brush_params_from_tool(BrushStroke* s, StrokeCopy** copies, const ToolRecord* tool, u32 size, u32 canvas_texture,
                            u8 preview)
{
    const u32 kind = tool->tool_type;
    const BrushParamBlock b = clamped_block(tool->brush, kind, canvas_texture);
    s->tool_kind = kind;
    s->history_session_type = selection_pen(kind) ? 64 : 1;
    s->first_gen_preset = tool->preset_id >= 0x20586 && tool->preset_id <= 0x20596;
    s->preview = preview;
    // The preview draws the same bristles each time it is asked.
    s->fixed_seed = preview;
    s->tool_runtime = tool->runtime;
    s->copies = copies;
    s->copy_count = 1;
    // Colours in the engine's order: blue, green, red, alpha.
    const BrushColours& bc = brush_colours;
    for (int i = 0; i < 3; i++) {
        s->main_colour[2 - i] = channel16(bc.main[i]);
        s->sub_colour[2 - i] = channel16(bc.sub[i]);
    }
    s->main_colour[3] = s->sub_colour[3] = 0x4000;
    s->main_opaque = bc.main_transparent ? 0 : 1;

    s->size = clampu(size, 1, kind == KIND_SMUDGE ? 10000 : 50000) * 0.1;
    s->min_size = b.minsize * 0.01;
    s->density = b.curdens * 0.01;
    s->min_density = b.mindens * 0.01;
    s->edge_profile = b.wavno;
    s->form_category = b.fomcat;
    s->form_id = b.form_id;
    s->texture_id = b.texture_id;
    s->texture_category = b.texcat;
    s->blot_scale = b.blotscl;
    s->texture_scale = b.texscl;
    PressureCurves& c = s->curves;
    c = {};
    c.size_on = b.szprsf != 0;
    c.density_on = b.dnprsf != 0;
    c.size_s = b.szsens * 0.01;
    c.size_k = pressure_exponent(b.szsens);
    c.density_s = b.dnsens * 0.01;
    c.density_k = pressure_exponent(b.dnsens);
    s->first_gen_density = b.v1dnprsf != 0;
    s->flat = b.fomcat == FORM_ROUND && b.wavno == 4 && b.flattenf;
    // A texture only with some strength.
    s->has_texture = b.texcat != 0 && b.texval != 0;
    s->texture_strength = s->texture_contrast = 0.0;
    s->texture_invert = s->texture_reverse = 0;
    if (s->has_texture) {
        s->texture_invert = b.texinvf != 0;
        s->texture_reverse = b.texivtf != 0;
        s->texture_strength = b.texval * 0.01;
        if (b.texscr) s->texture_contrast = b.texscr * 0.01;
    }
    // Form settings (the set-up paints a form without its material as a
    // round brush).
    s->blot_invert = s->blot_reverse = s->blot_sharp = 0;
    s->blot_amount = 0.0;
    if (b.fomcat == FORM_BLOT) {
        s->blot_amount = b.blotval * 0.01;
        s->blot_invert = b.blotinvf != 0;
        s->blot_reverse = b.blotivtf != 0;
        s->blot_sharp = b.blotsharpf != 0;
    } else if (b.fomcat == FORM_BRISTLE) {
        s->bristle_min = clampu(b.brslmin, 0, 100) * 0.01;
        s->bristle_size = clampu(b.brslsiz, 0, 100) * 0.01;
        s->bristle_random = clampu(b.brslrnd, 0, 20) * 0.01;
        s->bristle_dir = clampu(b.brsldir, 0, 2);
        s->bristle_turn = b.brslturnf != 0;
        s->gate_enabled = s->bristle_dir == 1;
    } else if (b.fomcat == FORM_SHAPE) {
        stamp_params(s, b, tool, false);
    } else if (b.fomcat == FORM_SCATTER) {
        stamp_params(s, b, tool, true);
    }
    // Blend mode: Pencil and Air Brush keep 0 and 3; the mixing kinds 0 .. 4;
    // Effect Pen and Scatter every mode.
    if (kind == KIND_PENCIL || kind == KIND_AIRBRUSH)
        s->blend_mode = b.modnum == 3 ? 3 : 0;
    else if (kind >= KIND_BRUSH && kind <= KIND_MARKER)
        s->blend_mode = clampu(b.modnum, 0, 4);
    else if (kind == KIND_EFFECT_PEN || kind == KIND_SCATTER)
        s->blend_mode = clampu(b.modnum, 0, 35);
    else
        s->blend_mode = 0;
    s->softness = (100 - b.hardness) * 0.01;
    s->density_amp = b.densamp * 0.01;
    s->density_amp_on = b.densamp != 0;

    if (kind >= KIND_BRUSH && kind <= KIND_MARKER) {
        // Blend, dilution and persistence act through their curves:
        // (1 - b)^1.6, (1 - d)^1.6 and (1 - p)^2.4 (1 at a setting of 0).
        s->blend_fraction = b.blend * 0.01;
        s->blend_curve = std::pow(1.0 - s->blend_fraction, 1.6);
        s->dilution_curve = std::pow(1.0 - b.dilution * 0.01, 1.6);
        s->persist_curve = std::pow(1.0 - b.persist * 0.01, 2.4);
        s->keep_alpha = b.keepaf != 0;
        s->blend_pressure = b.blprsf != 0;
        s->dilution_pressure = b.dlprsf != 0;
        s->threshold = b.blurthres * 0.01;
        // Their blend mode is the colour mixing's paint mode (Normal, Vivid,
        // Deep, Multiply).
        s->paint_mode = (u8)s->blend_mode;
    } else if (kind == KIND_BLUR) {
        s->blend_pressure = b.blprsf != 0;
        s->blur_width = clampu(b.blurwd, 0, 50) * 0.01;
    } else if (kind == KIND_SMUDGE) {
        s->blend_pressure = 1;
        s->smudge_colouring = b.encolf ? clampu(b.coloring, 0, 100) * 0.01 : 0.0;
        s->threshold = clampu(b.uncolthres, 0, 100) * 0.01;
        // A texture category makes the smudge carry the picked-up image.
        s->smudge_texture = b.texcat != 0;
    }
    if (blends(kind)) {
        c.blend_s = b.blsens * 0.01;
        c.blend_k = pressure_exponent(b.blsens);
    }
    // The binary pens paint whole pixels (255 of 255), the Pixel Art Pen
    // its opacity. Their binary mode other than 0 snaps the pen to pixel
    // centres.
    if (kind == KIND_PIXEL_PEN)
        s->pixel_value = clampu(b.opacity, 0, 255) / 255.0;
    else if (pixel_pen(kind) || kind == KIND_INK_BINARY_PEN || kind == KIND_INK_BINARY_ERASER)
        s->pixel_value = 1.0;
    if (pixel_pen(kind)) s->snap_pixel_centre = b.binmode != 0;
    // The linework erasers: which layers they erase on, how far an erased
    // stroke is taken away, and where its intersections are looked for.
    if (kind == KIND_INK_ERASER || kind == KIND_INK_BINARY_ERASER) {
        s->erase_extend = clampu(b.inkersopt, 0, 2);
        s->erase_target_kind = clampu(b.inkerstar, 0, 2);
        s->erase_detect_kind = clampu(b.inkersdet, 0, 3);
    }
    if (kind == KIND_INK_PEN || kind == KIND_INK_BINARY_PEN || kind == KIND_INK_ERASER || kind == KIND_INK_BINARY_ERASER)
        linework_ink_from_block(s, b, kind);
}
