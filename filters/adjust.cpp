// The colour adjustment kernels and their filters.
#include "filters/adjust.h"

#include "filters/filter.h"
#include "toolkit/dlgtemplate.h"

#include <commctrl.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Colour adjustment on 64-bit pixels of four 16-bit channels, with the dialog code that feeds it.
// Slider and edit values are kept as integers in an Adjustment, make_params scales them to
// doubles, and take_params copies a parameter block back into the state at a preview or finish.
// The kernel callback reads that copy and runs one of two loops, which divide the colours by
// alpha, work on fractions and multiply alpha back in. Both filters share the callbacks, and the
// huesat flag picks rows, parameter type and loop.
double clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// Channel 0 is blue, 1 green, 2 red and 3 alpha, from the lowest 16 bits up.
u64 channel(u64 p, int i) { return (p >> (16 * i)) & 0xFFFF; }

// Writes the fractions back at the pixel's alpha count.
u64 pack(double b, double g, double r, u64 alpha)
{
    // Clamping to 0..1 keeps a colour count from exceeding alpha, so the shifted fields cannot
    // overlap. Adding 0.5 rounds to nearest: 0.3339 at alpha 1000 gives 334.4, stored as 334.
    const double a = (double)alpha;
    const u64 cb = (u64)(clamp01(b) * a + 0.5), cg = (u64)(clamp01(g) * a + 0.5), cr = (u64)(clamp01(r) * a + 0.5);
    return cb | cg << 16 | cr << 32 | alpha << 48;
}

// R, G, B from the value V, chroma C and hue H in sextants.
void rebuild(double v, double c, double h, double* r, double* g, double* b)
{
    // The whole part of h picks the sextant and the rest moves the middle channel. With v 0.8, c
    // 0.4 and h 1.25, n is 1 and f is 0.1, giving red 0.7, green 0.8 and blue 0.4.
    i32 n = (i32)h;
    double f = (h - n) * c;
    // A hue of exactly 6 is red again, so it is drawn as 0. Callers wrap negative hues first,
    // because the cast would truncate -0.5 to sextant 0.
    if (n >= 6 || n < 0) {
        n = 0;
        f = 0;
    }
    switch (n) {
    case 0: *r = v, *g = v - c + f, *b = v - c; break;
    case 1: *r = v - f, *g = v, *b = v - c; break;
    case 2: *r = v - c, *g = v, *b = v - c + f; break;
    case 3: *r = v - c, *g = v - f, *b = v; break;
    case 4: *r = v - c + f, *g = v - c, *b = v; break;
    default: *r = v, *g = v - c, *b = v - f; break;
    }
}

} // namespace

void adjust_bricon_kernel(const BriconParams* p, u32 count, u64* dst, const u64* src)
{
    const double b = p->brightness, b2 = b * b;
    // Contrast -1 gives k = 0, a flat middle grey; 0 gives 1, no change; 0.5 gives 2 and 1 gives
    // 5.
    const double k = (p->contrast >= 0 ? 4 * p->contrast * p->contrast : p->contrast) + 1;
    const double e = p->depth >= 0 ? 4 * p->depth * p->depth : std::fabs(p->depth);
    for (u32 i = 0; i < count; i++) {
        const u64 s = src[i], alpha = channel(s, 3);
        // Fully transparent pixels hold no colour to recover, and dividing by their alpha would be
        // a division by zero.
        if (!alpha) {
            dst[i] = 0;
            continue;
        }
        double x[3];
        for (int ch = 0; ch < 3; ch++) x[ch] = (double)channel(s, ch) / (double)alpha; // blue, green, red
        // Brightness: darkening pulls towards 0, brightening adds b^2 and x b^2.
        for (double& v : x) v = b < 0 ? std::fmax(v - (1 - v) * b2 - b2, 0.0) : v + v * b2 + b2;
        // Depth: below 0 towards the luma Y = .299 R + .587 G + .114 B; above
        // 0 each channel towards x^2 / M, M the largest.
        if (p->depth < 0) {
            const double y = 0.299 * x[2] + 0.587 * x[1] + 0.114 * x[0];
            for (double& v : x) v = v + (y - v) * e;
        } else {
            const double m = std::fmax(x[0], std::fmax(x[1], x[2]));
            // A black pixel has no largest channel to divide by and stays as it is. Otherwise the
            // largest channel keeps its value and the others sink: at depth 0.5, e is 1, so 0.4
            // beside a largest 0.8 becomes 0.2.
            if (m > 0)
                for (double& v : x) v = v + (v * v / m - v) * e;
        }
        // Contrast about the middle: (x - 0.5) k + 0.5.
        for (double& v : x) v = (v - 0.5) * k + 0.5;
        dst[i] = pack(x[0], x[1], x[2], alpha);
    }
}

void adjust_huesat_kernel(const HuesatParams* p, u32 count, u64* dst, const u64* src)
{
    const double h = p->hue, s = p->saturation, l = p->luminance;
    for (u32 i = 0; i < count; i++) {
        const u64 px = src[i], alpha = channel(px, 3);
        if (!alpha) {
            dst[i] = 0;
            continue;
        }
        const double a = (double)alpha;
        const double bb = channel(px, 0) / a, gg = channel(px, 1) / a, rr = channel(px, 2) / a;
        const double mn = std::fmin(rr, std::fmin(gg, bb));
        double r, g, b;
        // Colorize takes only the lightness from the pixel; hue and saturation come from the
        // parameters alone, with saturation -1..1 mapped to 0..1.
        if (p->colorize) {
            const double mx = std::fmax(rr, std::fmax(gg, bb));
            double light = (mx + mn) / 2;
            light = l < 0 ? light * (1 + l) : light + (1 - light) * l;
            const double sat = (s + 1) / 2;
            double hue = h < 0 ? h + 6 : h >= 6 ? h - 6 : h;
            double v, c;
            // Both branches give the v and c whose mid-point v - c / 2 is the lightness. Light
            // 0.25 with sat 0.5 gives v 0.375 and c 0.25, so the channels run from 0.125 to 0.375.
            if (light < 0.5) {
                v = light * (1 + sat);
                c = 2 * light * sat;
            } else {
                v = light + sat * (1 - light);
                c = 2 * (v - light);
            }
            rebuild(v, c, hue, &r, &g, &b);
        } else {
            // The largest channel by the premultiplied integers, ties
            // favouring red, then green.
            const u64 kr = channel(px, 2) * 256 + 2, kg = channel(px, 1) * 256 + 1, kb = channel(px, 0) * 256;
            const int which = kr >= kg && kr >= kb ? 0 : kg >= kb ? 1 : 2;
            const double mx = which == 0 ? rr : which == 1 ? gg : bb;
            double c = mx - mn;
            double hue = 0;
            // Sextants count from red at 0, green at 2 and blue at 4. Yellow ties red with green,
            // so red wins and the hue is 1. Greys have no chroma and keep 0, which also avoids the
            // division.
            if (c > 0) hue = which == 0 ? (gg - bb) / c : which == 1 ? (bb - rr) / c + 2 : (rr - gg) / c + 4;
            hue += h;
            // The pixel's hue lies in -1..5 and the dialog's shift in -3..3, so one wrap is
            // enough; an exact 6 is left to rebuild.
            if (hue < 0) hue += 6;
            else if (hue > 6) hue -= 6;
            // The sum is twice the lightness. Chroma and sum are scaled together, towards black
            // below 0 and towards white above: luminance 0.5 turns sum 1 and chroma 0.4 into 1.5
            // and 0.2.
            double sum = mx + mn;
            if (l < 0) {
                c *= 1 + l;
                sum *= 1 + l;
            } else {
                c *= 1 - l;
                sum += (2 - sum) * l;
            }
            if (s < 0) {
                c *= 1 + s;
            } else {
                // Raising saturation moves chroma towards limit, the most this lightness allows.
                // The share is t up to s = 0.8, then blends into s itself through f. The factor
                // 128 * c fades the effect out near grey, so a neutral pixel gains no tint. With c
                // 0.5, sum 1 and s 0.5, e is 0.0625, t about 0.504 and the new chroma about 0.752.
                const double e = std::pow(1 - c, 4);
                const double t = std::fmin((1.2 * e + 1) * s * (1 - e), 1.0);
                const double f = std::pow(std::fmax(s - 0.8, 0.0) * 5, 3);
                const double limit = sum < 1 ? sum : 2 - sum;
                c = c + ((t - s) * (1 - f) + s) * std::fmin(128 * c, 1.0) * (limit - c);
            }
            // Half of sum plus chroma is the largest channel, which rebuild expects as v.
            rebuild((sum + c) / 2, c, hue, &r, &g, &b);
        }
        dst[i] = pack(b, g, r, alpha);
    }
}

// ---------------------------------------------------------------------------
// The filters

namespace {

// Tracks take the even ids 210, 212 and 214, their edits the odd ones after them. Further rows
// must stay below ID_COLORIZE.
enum : WORD { ID_FIRST_TRACK = 210, ID_COLORIZE = 230 };

struct ValueRow {
    const wchar_t* label;
    i32 low, high;
};

const ValueRow k_bricon_rows[3] = {{L"Brightness :", -100, 100}, {L"Contrast :", -100, 100}, {L"Depth :", -100, 100}};
const ValueRow k_huesat_rows[3] = {{L"Hue :", -180, 180}, {L"Saturation :", -100, 100}, {L"Luminance :", -100, 100}};

struct Adjustment {
    bool huesat;
    i32 values[3];
    u32 colorize;
    // Set while the code itself writes an edit, so that the resulting EN_CHANGE is not taken for
    // typing.
    bool quiet;
    // What the kernels read: the parameters of the last preview or finish.
    BriconParams bricon;
    HuesatParams hue;
};

// Slot 0 is Brightness/Contrast and slot 1 Hue/Saturation, in step with k_descriptors. A slot is
// filled at the first opening and reused by later ones.
FilterInstance* instances[2];

const ValueRow* rows_of(const Adjustment* a) { return a->huesat ? k_huesat_rows : k_bricon_rows; }
WORD track_id(int i) { return (WORD)(ID_FIRST_TRACK + 2 * i); }
WORD edit_id(int i) { return (WORD)(ID_FIRST_TRACK + 2 * i + 1); }

void free_state(void* state) { delete static_cast<Adjustment*>(state); }

void make_params(void* state, void* params)
{
    const auto* a = static_cast<const Adjustment*>(state);
    if (a->huesat) {
        // Degrees become sextants, the unit of rebuild: 90 gives 1.5. Percentages become
        // fractions.
        HuesatParams p = {a->values[0] / 60.0, a->values[1] * 0.01, a->values[2] * 0.01, a->colorize, 0};
        std::memcpy(params, &p, sizeof p);
    } else {
        BriconParams p = {a->values[0] * 0.01, a->values[1] * 0.01, a->values[2] * 0.01};
        std::memcpy(params, &p, sizeof p);
    }
}

bool take_params(void* state, const void* params)
{
    auto* a = static_cast<Adjustment*>(state);
    if (a->huesat) std::memcpy(&a->hue, params, sizeof a->hue);
    else std::memcpy(&a->bricon, params, sizeof a->bricon);
    return true;
}

bool begin(void*, Canvas*, Layer*, const void* params) { return params != nullptr; }
void end(void*) {}
// Switching the preview off returns false and leaves the stored parameters alone.
bool update_preview(void* state, bool on, const void* params, Rect*) { return on && take_params(state, params); }
bool finish(void* state, const void* params, Rect*) { return take_params(state, params); }

void kernel(void* state, u32 count, u64* dst, const u64* src)
{
    const auto* a = static_cast<const Adjustment*>(state);
    if (a->huesat) adjust_huesat_kernel(&a->hue, count, dst, src);
    else adjust_bricon_kernel(&a->bricon, count, dst, src);
}

void build_controls(void* state, FilterControls* c)
{
    const auto* a = static_cast<const Adjustment*>(state);
    DialogTemplate& t = *c->dialog;
    for (int i = 0; i < 3; i++) {
        t.add(L"STATIC", rows_of(a)[i].label, 0xFFFF, SS_LEFT, c->x, (short)(c->y + 2), 48, 10);
        // The track takes what the label and edit leave: at width 200 it is 116 wide and ends 4
        // units before the edit. y moves on by 18 a row, so the caller finds it below the last
        // control.
        t.add(TRACKBAR_CLASSW, L"", track_id(i), TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, (short)(c->x + 48), c->y,
              (short)(c->width - 48 - 36), 14);
        t.add(L"EDIT", L"", edit_id(i), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, (short)(c->x + c->width - 32), c->y, 32,
              13);
        c->y = (short)(c->y + 18);
    }
    if (a->huesat) {
        c->y = (short)(c->y + 4);
        t.add(L"BUTTON", L"Colorize", ID_COLORIZE, BS_AUTOCHECKBOX | WS_TABSTOP, c->x, c->y, 80, 10);
        c->y = (short)(c->y + 14);
    }
}

void show_value(Adjustment* a, HWND dialog, int i)
{
    wchar_t s[16];
    swprintf(s, 16, L"%d", a->values[i]);
    // SetDlgItemTextW sends EN_CHANGE before it returns, so the flag need only cover this call.
    a->quiet = true;
    SetDlgItemTextW(dialog, edit_id(i), s);
    a->quiet = false;
}

void init_controls(void* state, HWND dialog)
{
    auto* a = static_cast<Adjustment*>(state);
    for (int i = 0; i < 3; i++) {
        // The range goes first, since a trackbar clips its position to the current range and would
        // lose negative values under the default 0 to 100.
        SendDlgItemMessageW(dialog, track_id(i), TBM_SETRANGE, TRUE, MAKELPARAM(rows_of(a)[i].low, rows_of(a)[i].high));
        SendDlgItemMessageW(dialog, track_id(i), TBM_SETPOS, TRUE, a->values[i]);
        show_value(a, dialog, i);
    }
    CheckDlgButton(dialog, ID_COLORIZE, a->colorize ? BST_CHECKED : BST_UNCHECKED);
}

u32 control_event(void* state, HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* a = static_cast<Adjustment*>(state);
    if (message == WM_HSCROLL) {
        for (int i = 0; i < 3; i++)
            if ((HWND)lp == GetDlgItem(dialog, track_id(i))) {
                a->values[i] = (i32)(i16)SendDlgItemMessageW(dialog, track_id(i), TBM_GETPOS, 0, 0);
                show_value(a, dialog, i);
                return FILTER_PREVIEW_ONCE;
            }
        return FILTER_PREVIEW_NONE;
    }
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    if (id == ID_COLORIZE && code == BN_CLICKED) {
        a->colorize = IsDlgButtonChecked(dialog, ID_COLORIZE) == BST_CHECKED;
        return FILTER_PREVIEW_ONCE;
    }
    for (int i = 0; i < 3; i++) {
        // A typed change moves the track but does not rewrite the text, so the caret stays put.
        // TBM_SETPOS sends no WM_HSCROLL, so nothing loops back.
        if (id != edit_id(i) || code != EN_CHANGE || a->quiet) continue;
        wchar_t s[16];
        GetDlgItemTextW(dialog, id, s, 16);
        wchar_t* end = nullptr;
        long v = wcstol(s, &end, 10);
        if (end == s) return FILTER_PREVIEW_NONE; // nothing or a lone sign yet
        const ValueRow& row = rows_of(a)[i];
        // Typing 250 for contrast uses 100. A number too long for wcstol comes back as the largest
        // or smallest long and is clamped the same way.
        v = v < row.low ? row.low : v > row.high ? row.high : v;
        a->values[i] = (i32)v;
        SendDlgItemMessageW(dialog, track_id(i), TBM_SETPOS, TRUE, a->values[i]);
        return FILTER_PREVIEW_ONCE;
    }
    return FILTER_PREVIEW_NONE;
}

// params_size must match the struct make_params writes for the same huesat setting.
const FilterDescriptor k_descriptors[2] = {
    {.free_state = free_state, .make_params = make_params, .build_controls = build_controls,
     .init_controls = init_controls, .control_event = control_event, .begin = begin, .end = end,
     .update_preview = update_preview, .finish = finish, .kernel_color = kernel, .title = L"Brightness/Contrast",
     .target_kind = 3, .layer_type_mask = 0x40000010u, .depth_mask = 3, .params_size = sizeof(BriconParams),
     .name = "adjustment.bricon"},
    {.free_state = free_state, .make_params = make_params, .build_controls = build_controls,
     .init_controls = init_controls, .control_event = control_event, .begin = begin, .end = end,
     .update_preview = update_preview, .finish = finish, .kernel_color = kernel, .title = L"Hue/Saturation",
     .target_kind = 3, .layer_type_mask = 0x40000010u, .depth_mask = 3, .params_size = sizeof(HuesatParams),
     .name = "adjustment.huesat"},
};

int adjust_open(Canvas* canvas, bool huesat)
{
    FilterInstance*& instance = instances[huesat ? 1 : 0];
    if (!instance) {
        auto* a = new (std::nothrow) Adjustment();
        if (!a) return -1;
        a->huesat = huesat;
        instance = filter_create(&k_descriptors[huesat ? 1 : 0], a);
        if (!instance) {
            delete a;
            return -1;
        }
    }
    // Every opening starts from no change.
    auto* a = static_cast<Adjustment*>(instance->state);
    // The instance outlives its dialog, so values from the last use would otherwise show up again.
    a->values[0] = a->values[1] = a->values[2] = 0;
    a->colorize = 0;
    return filter_dialog_create(instance, canvas);
}

} // namespace

int filter_bricon_open(Canvas* canvas) { return adjust_open(canvas, false); }
int filter_huesat_open(Canvas* canvas) { return adjust_open(canvas, true); }

void adjust_filters_save()
{
    // Has to run before adjust_filters_term, which destroys the instances it reads.
    for (const FilterInstance* f : instances) filter_settings_write(f);
}

void adjust_filters_term()
{
    for (FilterInstance*& f : instances) filter_destroy(&f);
}
