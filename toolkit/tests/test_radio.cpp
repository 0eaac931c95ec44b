// Radio buttons and check boxes in a real window under Wine: real clicks and
// keys from the X server (xdotool), the exact notification log, the state
// read back through the getters and the groups, the drawing read back from
// the window (layout.skin gives every piece and state its own colour) and
// the sizes the controls ask of the layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/wmx.h"
#include "toolkit/radio.h"
#include "toolkit/skin.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

struct Entry {
    i32 id;
    UINT code;
    i64 wp, lp;
};
std::vector<Entry> events;

std::string show(const std::vector<Entry>& v)
{
    std::string s;
    for (const Entry& e : v)
        s += std::to_string(e.id) + ":" + std::to_string(e.code) + ":" + std::to_string(e.wp) + ":" +
             std::to_string(e.lp) + " ";
    return s;
}

i64 log_callback(HWND, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (code == CTLN_CHECKED || code == CTLN_RADIOSELECTED) events.push_back({id, code, (i64)wp, (i64)lp});
    return 0;
}

i64 destroying_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    log_callback(control, id, code, wp, lp, ui, data);
    if (code == CTLN_CHECKED || code == CTLN_RADIOSELECTED) DestroyWindow(control);
    return 0;
}

// The family of a colour of layout.skin's choice pieces: 0x10 check box,
// 0x11 mark, 0x12 / 0x13 second style on / off, 0x14 radio box, 0x15 dot.
u32 family(u32 colour) { return colour >> 16; }

class Choices : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_active_window(320, 200), nullptr);
        events.clear();
    }
    HWND radio(i32 id, i32 y, RadioGroup* group, i32 value, const wchar_t* caption = L"Choice")
    {
        return radio_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x4, 0, 0, 10, y, 120,
                            22, id, caption, group, value);
    }
    HWND check(i32 id, i32 y, u32 options, const wchar_t* caption = L"Check")
    {
        return checkbox_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x4, 0, options, 150,
                               y, 120, 22, id, caption);
    }
    void click(HWND w, i32 x, i32 y)
    {
        POINT p = screen_point(w, x, y);
        xdo("mousemove %ld %ld click 1", p.x, p.y);
    }
    // A check box and a radio button with empty captions side by side in a
    // layout run and sized to the window.
    void laid_out_pair(LayoutElement** ck, LayoutElement** rd)
    {
        layout = layout_create(window, nullptr);
        LayoutElement* hl = layout_add_hlist(layout_root(layout), 0, 0, 0);
        *ck = layout_add_check(hl, 0, 0, 0x7FF0FFF1, log_callback, 0, 0);
        *rd = layout_add_radio(hl, 0, 0, 0x7FF0FFF2, log_callback, 0, 0, nullptr, 3);
        ASSERT_TRUE(*ck && *rd);
        layout_run(layout);
        layout_resize(layout, 320, 200);
    }
    // The centre of the box (radio 12 wide, check box 13) as drawn on screen.
    u32 pixel(HWND w, i32 x, i32 y)
    {
        UpdateWindow(w);
        pump_messages();
        return window_shot(w).at(x, y);
    }
};

TEST_F(Choices, ClickedRadioButtonNotifiesAndWaitsForItsOwner)
{
    RadioGroup group{nullptr, 0};
    HWND a = radio(1, 10, &group, 10), b = radio(2, 40, &group, 20), c = radio(3, 70, &group, 30);
    ASSERT_TRUE(a && b && c);
    radio_select(a, false);
    EXPECT_EQ(group.selected, a);
    EXPECT_EQ(group.value, 10);
    EXPECT_TRUE(events.empty());

    click(b, 6, 11);
    const i64 g = (i64)&group;
    EXPECT_EQ(show(events), show({{2, CTLN_RADIOSELECTED, 20, g}}));
    // The click alone changes nothing: the group, the dots on screen.
    EXPECT_EQ(group.selected, a);
    EXPECT_EQ(group.value, 10);
    EXPECT_EQ(family(pixel(a, 6, 11)), 0x15u);
    EXPECT_EQ(family(pixel(b, 6, 11)), 0x14u);

    events.clear();
    radio_select(b, true);
    EXPECT_EQ(show(events), show({{2, CTLN_RADIOSELECTED, 20, g}}));
    EXPECT_EQ(group.selected, b);
    EXPECT_EQ(group.value, 20);
    EXPECT_TRUE(radio_is_selected(b));
    EXPECT_FALSE(radio_is_selected(a));
    EXPECT_EQ(family(pixel(a, 6, 11)), 0x14u);
    EXPECT_EQ(family(pixel(b, 6, 11)), 0x15u);
    // The box edge stays the box around the dot.
    EXPECT_EQ(family(pixel(b, 1, 11)), 0x14u);

    // Space on the focused button notifies the same way.
    events.clear();
    SetForegroundWindow(window);
    SetFocus(c);
    ASSERT_TRUE(xdo("key space"));
    EXPECT_EQ(show(events), show({{3, CTLN_RADIOSELECTED, 30, g}}));
    EXPECT_EQ(group.selected, b);

    radio_clear_group(c);
    EXPECT_EQ(group.selected, nullptr);
    EXPECT_EQ(group.value, 0);
    EXPECT_EQ(family(pixel(b, 6, 11)), 0x14u);
}

TEST_F(Choices, ValuesOfButtonsWithAndWithoutGroup)
{
    RadioGroup group{nullptr, 0};
    HWND grouped = radio(1, 10, &group, 5), alone = radio(2, 40, nullptr, 7);
    ASSERT_TRUE(grouped && alone);

    // A grouped button ignores the setter of lone buttons, notify or not.
    radio_set_value(grouped, 5, true);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(radio_is_selected(grouped));
    EXPECT_EQ(group.selected, nullptr);
    EXPECT_EQ(family(pixel(grouped, 6, 11)), 0x14u);

    radio_set_value(alone, 7, true);
    EXPECT_EQ(show(events), show({{2, CTLN_RADIOSELECTED, 7, 0}}));
    EXPECT_TRUE(radio_is_selected(alone));
    EXPECT_EQ(family(pixel(alone, 6, 11)), 0x15u);
    radio_set_value(alone, 8, false);
    EXPECT_FALSE(radio_is_selected(alone));

    // The mixed mark shows the dot disabled (state 8) on an unselected
    // button only.
    radio_set_mixed(alone, true);
    EXPECT_EQ(pixel(alone, 6, 11), 0x150008u);
    radio_set_value(alone, 7, false);
    EXPECT_NE(pixel(alone, 6, 11), 0x150008u);
    EXPECT_EQ(family(pixel(alone, 6, 11)), 0x15u);

    // Operations on windows of the other kind do nothing.
    HWND box = check(3, 10, 0);
    events.clear();
    radio_select(box, true);
    radio_set_value(box, 1, true);
    checkbox_set(alone, 1, true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(checkbox_get(alone), 0u);
    EXPECT_EQ(checkbox_get(box), 0u);
}

TEST_F(Choices, CheckBoxSetterTakesValuesAndToggles)
{
    HWND box = check(4, 10, 0);
    ASSERT_NE(box, nullptr);
    struct Case {
        u32 from, value, to;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 1}, {1, 3, 0}, {2, 3, 0}, {2, 0xFFFFFFFF, 0}, {1, 2, 2}, {2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " set " + std::to_string(c.value));
        checkbox_set(box, c.from, false);
        events.clear();
        checkbox_set(box, c.value, true);
        EXPECT_EQ(checkbox_get(box), c.to);
        EXPECT_EQ(show(events), show({{4, CTLN_CHECKED, 0, (i64)c.to}}));
    }
}

TEST_F(Choices, ClicksToggleOnlyWithTheToggleFlag)
{
    HWND plain = check(5, 10, 0), toggling = check(6, 40, CHECK_TOGGLE);
    ASSERT_TRUE(plain && toggling);
    checkbox_set(plain, CHECK_MIXED, false);
    checkbox_set(toggling, CHECK_MIXED, false);

    click(plain, 6, 11);
    EXPECT_EQ(show(events), show({{5, CTLN_CHECKED, 0, 2}}));
    EXPECT_EQ(checkbox_get(plain), 2u);

    events.clear();
    click(toggling, 6, 11);
    click(toggling, 6, 11);
    EXPECT_EQ(show(events), show({{6, CTLN_CHECKED, 0, 1}, {6, CTLN_CHECKED, 0, 0}}));
    EXPECT_EQ(checkbox_get(toggling), 0u);

    events.clear();
    SetForegroundWindow(window);
    SetFocus(toggling);
    ASSERT_TRUE(xdo("key space"));
    EXPECT_EQ(show(events), show({{6, CTLN_CHECKED, 0, 1}}));
    EXPECT_EQ(checkbox_get(toggling), 1u);
    EXPECT_EQ(GetFocus(), toggling);
}

TEST_F(Choices, BoxesDrawTheirState)
{
    HWND box = check(7, 10, 0), alt = check(8, 40, CHECK_ALT_STYLE);
    ASSERT_TRUE(box && alt);
    // Box style: the box, the mark in the box's state when on, in state 0
    // when mixed.
    EXPECT_EQ(family(pixel(box, 6, 11)), 0x10u);
    checkbox_set(box, CHECK_ON, false);
    EXPECT_EQ(family(pixel(box, 6, 11)), 0x11u);
    EXPECT_EQ(family(pixel(box, 1, 11)), 0x10u);
    checkbox_set(box, CHECK_MIXED, false);
    EXPECT_EQ(pixel(box, 6, 11), 0x110000u);
    control_enable(box, false);
    EXPECT_EQ(pixel(box, 1, 11), 0x100008u);
    EXPECT_EQ(pixel(box, 6, 11), 0x110000u);
    // Second style: piece 0 for on and mixed, piece 1 for off.
    EXPECT_EQ(family(pixel(alt, 10, 11)), 0x13u);
    checkbox_set(alt, CHECK_MIXED, false);
    EXPECT_EQ(family(pixel(alt, 10, 11)), 0x12u);
    checkbox_set(alt, CHECK_ON, false);
    EXPECT_EQ(family(pixel(alt, 10, 11)), 0x12u);
}

TEST_F(Choices, SizesAskedOfTheLayout)
{
    auto measure = [&](HWND w) {
        MeasureRequest req{ui(), 0, 0, 0, 0};
        win_send_handler(w, UIM_MEASURE, 0, (LPARAM)&req);
        return req;
    };
    // Box 13, gap 4, control height 22; second style box 20, gap 3; radio
    // box 12, gap 5.
    HWND empty = check(1, 10, 0, L""), captioned = check(2, 40, 0, L"Check");
    HWND alt_empty = check(3, 70, CHECK_ALT_STYLE, L""), round = radio(4, 100, nullptr, 0, L""),
         round_captioned = radio(5, 130, nullptr, 0, L"Check");
    const MeasureRequest e = measure(empty), c = measure(captioned), a = measure(alt_empty), r = measure(round),
                         rc = measure(round_captioned);
    EXPECT_EQ(e.width, 13);
    EXPECT_EQ(e.height, 22);
    EXPECT_EQ(e.width_allowance, 1);
    EXPECT_EQ(e.height_allowance, 1);
    EXPECT_EQ(a.width, 23);
    EXPECT_EQ(r.width, 12);
    EXPECT_EQ(r.height, 22);
    const i32 text = c.width - 13 - 4;
    EXPECT_GT(text, 10);
    // The same caption beside the round box: same text width, its own box
    // and gap.
    EXPECT_EQ(rc.width, 12 + 5 + text);

    // Through the layout: a check box whose caption is empty is exactly as
    // wide as its box.
    LayoutElement *ck = nullptr, *rd = nullptr;
    ASSERT_NO_FATAL_FAILURE(laid_out_pair(&ck, &rd));
    EXPECT_EQ(ck->width, 13);
    EXPECT_EQ(ck->height, 22);
    EXPECT_EQ(rd->width, 12);
    RECT wr;
    GetWindowRect(layout_element_window(ck), &wr);
    EXPECT_EQ(wr.right - wr.left, 13);
}


TEST_F(Choices, GroupsOfOneButtonAndASelectedButtonThatIsGone)
{
    RadioGroup group{nullptr, 0};
    HWND only = radio(1, 10, &group, 4);
    ASSERT_NE(only, nullptr);
    // The only button of its group still waits for its owner.
    click(only, 6, 11);
    EXPECT_EQ(show(events), show({{1, CTLN_RADIOSELECTED, 4, (i64)&group}}));
    EXPECT_FALSE(radio_is_selected(only));
    EXPECT_EQ(group.selected, nullptr);
    radio_select(only, false);
    EXPECT_TRUE(radio_is_selected(only));

    // Destroyed while selected: the group keeps the stale handle, and a new
    // button selected after it takes over without touching the old one.
    DestroyWindow(only);
    EXPECT_EQ(group.selected, only);
    HWND next = radio(2, 40, &group, 6);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(radio_is_selected(next));
    EXPECT_EQ(family(pixel(next, 6, 11)), 0x14u);
    radio_select(next, false);
    EXPECT_EQ(group.selected, next);
    EXPECT_EQ(group.value, 6);
    EXPECT_EQ(family(pixel(next, 6, 11)), 0x15u);
    // Operations on the handle of the destroyed button do nothing.
    events.clear();
    radio_select(only, true);
    radio_clear_group(only);
    radio_set_value(only, 1, true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(group.selected, next);
    EXPECT_FALSE(radio_is_selected(only));

    // The group emptied through its last button.
    radio_clear_group(next);
    EXPECT_EQ(group.selected, nullptr);
    EXPECT_FALSE(radio_is_selected(next));
    EXPECT_EQ(family(pixel(next, 6, 11)), 0x14u);
    DestroyWindow(next);
    // No button at all: the calls are ignored.
    radio_select(nullptr, true);
    radio_clear_group(nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(Choices, OwnerDestroyingTheButtonFromItsNotification)
{
    struct Case {
        const char* what;
        bool check, toggle;
    };
    const Case cases[] = {{"radio", false, false}, {"check box", true, false}, {"toggling check box", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioGroup group{nullptr, 0};
        HWND w = c.check ? checkbox_create(window, destroying_callback, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0,
                                           c.toggle ? CHECK_TOGGLE : 0, 150, 10, 120, 22, 1, L"Check")
                         : radio_create(window, destroying_callback, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0, 0, 10, 10,
                                        120, 22, 1, L"Radio", &group, 1);
        ASSERT_NE(w, nullptr);
        events.clear();
        click(w, 6, 11);
        pump_messages();
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(group.selected, nullptr);
    }
}

TEST_F(Choices, CaptionsAreCutAt255Characters)
{
    auto measure = [&](HWND w) {
        MeasureRequest req{ui(), 0, 0, 0, 0};
        win_send_handler(w, UIM_MEASURE, 0, (LPARAM)&req);
        return req.width;
    };
    std::wstring text;
    for (int i = 0; i < 400; i++) text += (wchar_t)(L'a' + i % 26);
    const std::wstring cut = text.substr(0, 255);
    HWND long_box = check(1, 10, 0, text.c_str()), cut_box = check(2, 40, 0, cut.c_str());
    HWND long_radio = radio(3, 70, nullptr, 0, text.c_str()), cut_radio = radio(4, 100, nullptr, 0, cut.c_str());
    ASSERT_TRUE(long_box && cut_box && long_radio && cut_radio);
    EXPECT_EQ(measure(long_box), measure(cut_box));
    EXPECT_EQ(measure(long_radio), measure(cut_radio));
    EXPECT_GT(measure(cut_box), 255 * 3);
    // Both draw their box; the caption runs off the window's edge.
    checkbox_set(long_box, CHECK_ON, false);
    EXPECT_EQ(family(pixel(long_box, 6, 11)), 0x11u);
    EXPECT_EQ(family(pixel(long_radio, 6, 11)), 0x15u);
}

TEST_F(Choices, SizesAndDrawingAt144Dpi)
{
    DestroyWindow(window);
    win_set_forced_dpi(144);
    ASSERT_NE(make_window(320, 200), nullptr);
    ASSERT_EQ(ui()->scale, 384);
    const i32 box = skin_part_value_by_id(ui(), CTL_PART_CHECK, 0);
    const i32 round = skin_part_value_by_id(ui(), CTL_PART_RADIO, 0);
    // The skin's 13 and 12 pixels at 150 %.
    EXPECT_GE(box, 19);
    EXPECT_GE(round, 18);
    LayoutElement *ck = nullptr, *rd = nullptr;
    ASSERT_NO_FATAL_FAILURE(laid_out_pair(&ck, &rd));
    // Measured at 96 DPI for the record, the boxes are laid out and drawn
    // at the window's own 144.
    EXPECT_EQ(ck->rec_min_w, 13);
    EXPECT_EQ(ck->width, box);
    EXPECT_EQ(rd->width, round);
    HWND cw = layout_element_window(ck), rw = layout_element_window(rd);
    checkbox_set(cw, CHECK_ON, false);
    radio_set_value(rw, 3, false);
    RECT r;
    GetClientRect(cw, &r);
    ASSERT_EQ(r.right, box);
    // The mark fills the middle of the box at the larger size, the box its
    // edge; the dot likewise in the round box.
    EXPECT_EQ(family(pixel(cw, box / 2, r.bottom / 2)), 0x11u);
    EXPECT_EQ(family(pixel(cw, box - 2, r.bottom / 2)), 0x10u);
    GetClientRect(rw, &r);
    EXPECT_EQ(family(pixel(rw, round / 2, r.bottom / 2)), 0x15u);
    EXPECT_EQ(family(pixel(rw, round - 2, r.bottom / 2)), 0x14u);
}

} // namespace

namespace {

TEST_F(Choices, ImageFormDrawsItsFaceByStateAndMeasuresWithItsFlag)
{
    // The face is part 0x3000f (a colour for each of its 24 states); the
    // image is the separator part's vertical line in the middle.
    RadioGroup group{nullptr, 0};
    HWND face = radio_image_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, RADIO_OWN_SIZE,
                                   10, 10, 40, 30, 9, 0x3000a, 1, &group, 5);
    HWND plain = radio_image_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 60, 10, 40, 30, 10,
                                    0x3000a, 1, &group, 6);
    ASSERT_TRUE(face && plain);
    EXPECT_EQ(pixel(face, 2, 2), 0x0F0000u);
    EXPECT_EQ(pixel(face, 20, 15), 0x4C4C4Cu);
    radio_select(face, false);
    EXPECT_EQ(pixel(face, 2, 2), 0x0F0004u);
    SetForegroundWindow(window);
    SetFocus(face);
    EXPECT_EQ(pixel(face, 2, 2), 0x0F000Cu);
    POINT p = screen_point(face, 30, 25);
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
    EXPECT_EQ(pixel(face, 2, 2), 0x0F000Du);
    // Disabled: state 255, the face's last state.
    control_enable(face, false);
    EXPECT_EQ(pixel(face, 2, 2), 0x0F0017u);
    EXPECT_EQ(pixel(face, 20, 15), 0x4C4C4Cu);

    // A click on the other one: the notice only.
    events.clear();
    click(plain, 5, 5);
    EXPECT_EQ(show(events), show({{10, CTLN_RADIOSELECTED, 6, (i64)&group}}));
    EXPECT_EQ(group.selected, face);

    // Its own size only with the flag: the control height (22, the image
    // has no height) plus four spacing units; the height left to the layout.
    MeasureRequest own{ui(), 0, 0, 0, 0}, none{ui(), 0, 0, 0, 0};
    win_send_handler(face, UIM_MEASURE, 0, (LPARAM)&own);
    win_send_handler(plain, UIM_MEASURE, 0, (LPARAM)&none);
    EXPECT_EQ(own.width, 22 + 4 * 4);
    EXPECT_EQ(own.height, 0);
    EXPECT_EQ(own.width_allowance, 1);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.width_allowance, 0);
}

} // namespace

// A caption's last glyph may ink a pixel or two past its advance ("t",
// "k"): a check box or radio button at the width it asks of the layout
// keeps paper after its caption, so its last column shows no ink. (At the
// bare box, gap and text extent the "t" of "Select Topmost Text" was cut,
// and a radio's caption ran into the next radio's box.)
TEST_F(Choices, TheAskedWidthKeepsPaperAfterTheCaption)
{
    const wchar_t* const captions[] = {L"Select Topmost Text", L"Break", L"Left"};
    for (const wchar_t* text : captions)
        for (int kind = 0; kind < 2; kind++) {
            SCOPED_TRACE(std::string(kind ? "radio " : "check ") + std::string(text, text + wcslen(text)));
            HWND w = kind ? radio(20, 10, nullptr, 0, text) : check(21, 10, 0, text);
            ASSERT_NE(w, nullptr);
            MeasureRequest req{ui(), 0, 0, 0, 0};
            win_send_handler(w, UIM_MEASURE, 0, (LPARAM)&req);
            ASSERT_GT(req.width, 0);
            MoveWindow(w, 10, 40, req.width, 22, TRUE);
            RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            pump_messages();
            const Shot s = window_shot(w);
            ASSERT_EQ(s.width, req.width);
            // The caption is centred in the height: the top row is paper.
            const u32 paper = s.at(s.width - 1, 0);
            i32 inked = 0;
            for (i32 y = 0; y < s.height; y++) {
                EXPECT_EQ(s.at(s.width - 1, y), paper) << "ink in the last column at row " << y;
                for (i32 x = s.width / 2; x < s.width; x++) inked += s.at(x, y) != paper;
            }
            EXPECT_GT(inked, 0) << "no caption drawn";
            DestroyWindow(w);
        }
}
