// The layer panel's own arithmetic: where a dragged row may be dropped (the
// mark and the move it makes), what the properties area shows for the
// current layer or the selected ones, and what the buttons may do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/layer.h"
#include "ui/layerpanel.h"

namespace {

// One panel row in short form, listed top first. Depth 0 is the top level, and a folder's contents
// follow it one level deeper, so the nesting is read from order and depth together.
struct RowSpec {
    char name;
    u32 type;
    u8 depth;
    u8 selected;
    // Levels of content below the row, used to tell how deep a dragged folder would reach. In the
    // deep stack, Z (height 1) dropped into X at depth 9 would sit at 10 and its w at 11, which is
    // refused; dropped above X it stays at 9 with w at 10, which is allowed.
    u8 subtree_height;
};

// The letter doubles as the layer id, so the target of a drop can be printed and compared as a
// letter. Letters must therefore be unique within one stack.
std::vector<LayerPanelRow> rows_of(const std::vector<RowSpec>& specs)
{
    std::vector<LayerPanelRow> out;
    for (const RowSpec& s : specs) {
        // Zeroed first, so the fields a spec doesn't name have a fixed value in each case.
        LayerPanelRow r = {};
        r.layer_id = (u32)s.name;
        r.type = s.type;
        r.depth = s.depth;
        r.selected = s.selected;
        r.subtree_height = s.subtree_height;
        out.push_back(r);
    }
    return out;
}

constexpr u32 F = LAYER_TYPE_FOLD, N = LAYER_TYPE_NORM;

// A folder F holding a and b, then c and d at the top level.
const std::vector<RowSpec> k_stack = {
    {'F', F, 0, 0, 1}, {'a', N, 1, 0, 0}, {'b', N, 1, 0, 0}, {'c', N, 0, 0, 0}, {'d', N, 0, 0, 0},
};

// One drag and its expected outcome. The initialisers in the table are positional, so a change in
// the order of these fields has to be carried through each case.
struct DropCase {
    const char* what;
    std::vector<RowSpec> rows;
    // Row indices. An `over` equal to the row count, 5 for the five-row stack, stands for the
    // space past the last row.
    u32 dragged, over;
    // A folder is split in quarters: 5 falls in the top one (above), 20 in the middle (into), 38
    // in the bottom one (after). A plain layer is split in half, so 10 is above and 30 is below.
    i32 y; // in a row 40 pixels high
    bool allowed;
    // Where the mark is drawn: 0 at the row's top, 1 at its bottom, 2 on the row itself. The
    // marked row need not be the target: with a and d selected and dropped past the end, the mark
    // is under row 4 but the move is relative to c.
    u32 mark_row, mark;
    char target;
    u32 relation;
};

// Turns a result into text, so that a failed case shows the whole outcome at once.
std::string shown(bool ok, const LayerPanelDrop& d)
{
    // A refusal hides the other fields, so the zeros in the refused cases are placeholders and
    // whatever the call leaves in the drop isn't checked.
    if (!ok) return "refused";
    return "mark " + std::to_string(d.mark_row) + "/" + std::to_string(d.mark) + " target " +
           std::string(1, (char)d.target_id) + " relation " + std::to_string(d.relation);
}

} // namespace

TEST(LayerPanelDrop, MarksAndMovesByPlace)
{
    // Depth 9 folder with a folder dragged at it: into would nest 11 deep.
    const std::vector<RowSpec> deep = {
        {'X', F, 9, 0, 0}, {'y', N, 10, 0, 0}, {'Z', F, 0, 0, 1}, {'w', N, 1, 0, 0},
    };
    // a and c are selected, so dragging either takes both. This is why c may go right below F, its
    // previous sibling: c alone would not move, but a leaves the folder.
    std::vector<RowSpec> selected = k_stack;
    selected[1].selected = 1;
    selected[3].selected = 1;
    // a and the last row d selected.
    std::vector<RowSpec> with_last = k_stack;
    with_last[1].selected = 1;
    with_last[4].selected = 1;
    // c and d, every top-level row after the folder, selected.
    std::vector<RowSpec> tail = k_stack;
    // The folder is selected too, so no top-level row stays behind to serve as the target and the
    // drop past the end is refused.
    tail[0].selected = 1;
    tail[3].selected = 1;
    tail[4].selected = 1;
    const DropCase cases[] = {
        {"top quarter of a folder: above it", k_stack, 4, 0, 5, true, 0, 0, 'F', 0},
        {"middle of a folder: into it", k_stack, 4, 0, 20, true, 0, 2, 'F', 2},
        {"bottom quarter of a folder: after it and its contents", k_stack, 4, 0, 38, true, 0, 1, 'F', 1},
        {"upper half of a layer: above it", k_stack, 3, 1, 10, true, 1, 0, 'a', 0},
        {"lower half of a layer: below it", k_stack, 3, 4, 30, true, 4, 1, 'd', 1},
        {"onto itself", k_stack, 4, 4, 10, false, 0, 0, 0, 0},
        {"a folder into its own contents", k_stack, 0, 2, 30, false, 0, 0, 0, 0},
        {"right below its previous sibling", k_stack, 4, 3, 30, false, 0, 0, 0, 0},
        {"right above its next sibling", k_stack, 3, 4, 10, false, 0, 0, 0, 0},
        {"below a folder's last content: still inside it", k_stack, 4, 2, 30, true, 2, 1, 'b', 1},
        {"past the last row: after the last top-level row", k_stack, 1, 5, 0, true, 4, 1, 'd', 1},
        {"past the last row when it is the last already", k_stack, 4, 5, 0, false, 0, 0, 0, 0},
        {"a folder into a folder ten deep", deep, 2, 0, 20, false, 0, 0, 0, 0},
        {"a folder above a folder nine deep", deep, 2, 0, 5, true, 0, 0, 'X', 0},
        {"a layer into a folder nine deep", deep, 3, 0, 20, true, 0, 2, 'X', 2},
        {"the selection above an unselected row", selected, 3, 2, 5, true, 2, 0, 'b', 0},
        {"the selection onto a selected row", selected, 3, 1, 30, false, 0, 0, 0, 0},
        {"the selection below its own previous sibling", selected, 3, 0, 38, true, 0, 1, 'F', 1},
        // The whole selection goes to the end: after the last top-level row
        // that stays where it is, as the last row itself moves with it.
        {"the selection past the last row, the last row among it", with_last, 1, 5, 0, true, 4, 1, 'c', 1},
        {"the selection past the last row, every top-level row among it", tail, 3, 5, 0, false, 0, 0, 0, 0},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<LayerPanelRow> rows = rows_of(c.rows);
        LayerPanelDrop got = {};
        const bool ok = layer_panel_drop_at(rows.data(), (u32)rows.size(), c.dragged, c.over, c.y, 40, &got);
        // Filled by position: mark row, mark, target id, relation.
        const LayerPanelDrop want = {c.mark_row, c.mark, (u32)c.target, c.relation};
        EXPECT_EQ(shown(ok, got), shown(c.allowed, want));
    }
}

namespace {

// One row for the properties cases. Visibility comes last here, unlike in the button rows further
// down, so values can't be copied between the two tables as they are.
struct PropRow {
    u32 type;
    i32 blend, opacity;
    u8 current, selected, clipped, all_locks, visible;
};

// Expected properties. A blend or opacity of -1 means there is no single value to show, and clip
// is 0 for none clipped, 1 for clipped and 2 for mixed. With opacities 40 and 70 selected the
// larger, 70, is shown; an unselected row at 100 doesn't count.
struct PropCase {
    const char* what;
    std::vector<PropRow> rows;
    bool any, frozen, all_visible;
    i32 blend, opacity;
    // Bit mask of the locks that can be changed: 15 for ordinary layers, 8 when a selected one is
    // protected from modifying or the layer is a ruler.
    u8 applicable;
    u32 clip;
};

// Leaves out the button flags, which have a test of their own below.
std::string props_text(const LayerPanelProperties& p)
{
    return "any " + std::to_string(p.any) + " frozen " + std::to_string(p.frozen) + " visible " +
           std::to_string(p.all_visible) + " blend " + std::to_string(p.blend) + " opacity " +
           std::to_string(p.opacity) + " locks " + std::to_string(p.applicable) + " clip " + std::to_string(p.clip);
}

} // namespace

TEST(LayerPanelProps, CurrentOrSelectedLayers)
{
    const PropCase cases[] = {
        {"no current layer", {{N, 1, 100, 0, 0, 0, 0, 1}}, false, false, false, -1, -1, 0, 0},
        {"the current layer alone", {{N, 2, 60, 1, 0, 1, 0, 1}, {N, 3, 30, 0, 0, 0, 0, 1}}, true, false, true, 2, 60, 15,
         1},
        {"two selected: the larger opacity, no shared mode, mixed clipping",
         {{N, 2, 40, 1, 1, 1, 0, 1}, {N, 3, 70, 0, 1, 0, 0, 1}, {N, 1, 100, 0, 0, 0, 0, 1}},
         true,
         false,
         true,
         -1,
         70,
         15,
         2},
        {"two selected sharing a mode", {{N, 3, 40, 1, 1, 0, 0, 1}, {F, 3, 20, 0, 1, 0, 0, 1}}, true, false, true, 3, 40,
         15, 0},
        {"protected from modifying: only that lock", {{N, 1, 100, 1, 1, 0, 0, 1}, {N, 1, 50, 0, 1, 0, 8, 1}}, true, true,
         true, 1, 100, 8, 0},
        {"a ruler: no mode or opacity", {{LAYER_TYPE_PERS, 1, 100, 1, 0, 0, 0, 1}}, true, false, true, -1, -1, 8, 0},
        {"a hidden one among them", {{N, 1, 100, 1, 1, 0, 0, 1}, {N, 1, 90, 0, 1, 0, 0, 0}}, true, false, false, 1, 100,
         15, 0},
    };
    for (const PropCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LayerPanelRow> rows;
        for (const PropRow& p : c.rows) {
            LayerPanelRow r = {};
            r.type = p.type;
            r.blend = p.blend;
            r.opacity = p.opacity;
            r.current = p.current;
            r.selected = p.selected;
            r.clipped = p.clipped;
            r.all_locks = p.all_locks;
            // Both flags get the same value, so no case here has a visible row inside a hidden
            // folder.
            r.visible = r.effective_visible = p.visible;
            rows.push_back(r);
        }
        LayerPanelProperties want = {};
        want.any = c.any;
        want.frozen = c.frozen;
        want.all_visible = c.all_visible;
        want.blend = c.blend;
        want.opacity = c.opacity;
        want.applicable = c.applicable;
        want.clip = c.clip;
        EXPECT_EQ(props_text(layer_panel_properties(rows.data(), (u32)rows.size())), props_text(want));
    }
}

namespace {

// One row for the button cases. Without a selected row the current one is acted on; otherwise the
// selected ones are.
struct ButtonRow {
    u32 type;
    u8 depth, current, selected, visible, clipped, has_mask, all_locks;
};

struct ButtonCase {
    const char* what;
    std::vector<ButtonRow> rows; // top first
    // delete, erase, merge, transfer, new mask, apply mask
    const char* want;
};

// Each button has a fixed place, with a dash when it is off. "DEMT-A" is a masked layer over a
// raster one: apply mask takes the place of new mask.
std::string buttons_text(const LayerPanelProperties& p)
{
    std::string s;
    s += p.can_delete ? 'D' : '-';
    s += p.can_erase ? 'E' : '-';
    s += p.can_merge ? 'M' : '-';
    s += p.can_transfer ? 'T' : '-';
    s += p.can_new_mask ? 'N' : '-';
    s += p.can_apply_mask ? 'A' : '-';
    return s;
}

constexpr u32 T = LAYER_TYPE_TEXT;

} // namespace

// Neighbours matter as much as the row itself: merging depends on the row below being visible and
// in a fitting clipping group. Deleting depends on what would be left: a selected folder takes its
// unselected contents along, so folder plus the layer below gives no D, while selecting the
// folder's layer instead leaves the folder and gives D.
TEST(LayerPanelButtons, WhatTheButtonsMayDo)
{
    const ButtonCase cases[] = {
        {"the only layer", {{N, 0, 1, 0, 1, 0, 0, 0}}, "-E--N-"},
        {"over a visible raster layer", {{N, 0, 1, 0, 1, 0, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}}, "DEMTN-"},
        {"the lower of two", {{N, 0, 0, 0, 1, 0, 0, 0}, {N, 0, 1, 0, 1, 0, 0, 0}}, "DE--N-"},
        {"hidden", {{N, 0, 1, 0, 0, 0, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}}, "D-----"},
        {"over a hidden layer", {{N, 0, 1, 0, 1, 0, 0, 0}, {N, 0, 0, 0, 0, 0, 0, 0}}, "DE--N-"},
        {"the base of a clipping group",
         {{N, 0, 0, 0, 1, 1, 0, 0}, {N, 0, 1, 0, 1, 0, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}},
         "DEM-N-"},
        {"over a clipped layer from outside its group",
         {{N, 0, 1, 0, 1, 0, 0, 0}, {N, 0, 0, 0, 1, 1, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}},
         "DE--N-"},
        {"a text layer over a raster layer", {{T, 0, 1, 0, 1, 0, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}}, "D-M-N-"},
        {"a folder holding all the canvas", {{F, 0, 1, 0, 1, 0, 0, 0}, {N, 1, 0, 0, 1, 0, 0, 0}}, "--M-N-"},
        {"inside the only folder", {{F, 0, 0, 0, 1, 0, 0, 0}, {N, 1, 1, 0, 1, 0, 0, 0}}, "DE--N-"},
        {"with a layer mask", {{N, 0, 1, 0, 1, 0, 1, 0}, {N, 0, 0, 0, 1, 0, 0, 0}}, "DEMT-A"},
        {"protected from modifying", {{N, 0, 1, 0, 1, 0, 0, 8}, {N, 0, 0, 0, 1, 0, 0, 0}}, "D-----"},
        {"two selected", {{N, 0, 1, 1, 1, 0, 0, 0}, {N, 0, 0, 1, 1, 0, 0, 0}, {N, 0, 0, 0, 1, 0, 0, 0}}, "DE----"},
        // Delete takes every selected layer: with all of them selected no
        // layer would be left, and the command refuses.
        {"every layer selected", {{N, 0, 0, 1, 1, 0, 0, 0}, {N, 0, 1, 1, 1, 0, 0, 0}}, "-E----"},
        {"a folder and the layer below it selected, all the canvas",
         {{F, 0, 0, 1, 1, 0, 0, 0}, {N, 1, 0, 0, 1, 0, 0, 0}, {N, 0, 1, 1, 1, 0, 0, 0}},
         "-E----"},
        {"a folder's layer and the layer below selected, the folder left",
         {{F, 0, 0, 0, 1, 0, 0, 0}, {N, 1, 0, 1, 1, 0, 0, 0}, {N, 0, 1, 1, 1, 0, 0, 0}},
         "DE----"},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LayerPanelRow> rows;
        for (const ButtonRow& b : c.rows) {
            LayerPanelRow r = {};
            r.type = b.type;
            r.depth = b.depth;
            r.current = b.current;
            r.selected = b.selected;
            r.visible = r.effective_visible = b.visible;
            r.clipped = b.clipped;
            r.has_mask = b.has_mask;
            r.all_locks = b.all_locks;
            // The same mode and full opacity on each row, so differences between cases come from
            // the fields listed in the table.
            r.blend = 1;
            r.opacity = 100;
            rows.push_back(r);
        }
        EXPECT_EQ(buttons_text(layer_panel_properties(rows.data(), (u32)rows.size())), c.want);
    }
}
