// The framework message box: its answers to keys and to closing for each
// button set, the wrapping of a long text, the texts it takes from the
// tables (or the caller's fallbacks and the application's title), and the
// content stream its callers build.
#include "toolkit/tests/window_fixture.h"

#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/msgtab.h"
#include "foundation/procenv.h"
#include "toolkit/msgbox.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/text_ink.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"

#include <algorithm>
#include <functional>
#include <string>

using namespace window_test;

namespace {

// What the script does to the box on one tick of a thread timer (the box's
// own loop dispatches it): post a key to the focused window, or close the
// box through WM_CLOSE.
struct Action {
    UINT message; // WM_KEYDOWN or WM_CLOSE
    WPARAM key;
};

struct BoxScript {
    std::vector<Action> actions;
    size_t next = 0;
    int ticks = 0;
    int focused_ticks = 0;
    HWND box = nullptr;
    std::vector<bool> alive_after; // the box still there on the tick after each action
    std::function<void(HWND)> inspect; // runs once the box is found
};
BoxScript* script;

void CALLBACK script_tick(HWND, UINT, UINT_PTR, DWORD)
{
    BoxScript* s = script;
    if (!s) return;
    if (++s->ticks > 200) { // a box that never ends must not hang the test
        if (s->box && IsWindow(s->box)) DestroyWindow(s->box);
        return;
    }
    if (!s->box) {
        // The box counts as up once it is shown and holds the focus on two
        // ticks running (focus changes of the X server arrive late).
        HWND d = win_active_dialog();
        if (!d || !IsWindowVisible(d)) return;
        const bool focused = IsChild(d, GetFocus()) != 0;
        s->focused_ticks = focused ? s->focused_ticks + 1 : 0;
        if (s->focused_ticks < 2 && s->ticks < 50) return;
        s->box = d;
        if (s->inspect) s->inspect(d);
    }
    if (s->next) s->alive_after.push_back(IsWindow(s->box) != 0);
    if (s->next >= s->actions.size() || !IsWindow(s->box)) return;
    const Action& a = s->actions[s->next++];
    if (a.message == WM_CLOSE) PostMessageW(s->box, WM_CLOSE, 0, 0);
    else PostMessageW(GetFocus() ? GetFocus() : s->box, a.message, a.key, 1);
}

// Runs the box call with the script driving it.
template <class F>
int drive(BoxScript* s, F call)
{
    script = s;
    const UINT_PTR timer = SetTimer(nullptr, 0, 40, script_tick);
    const int r = call();
    KillTimer(nullptr, timer);
    script = nullptr;
    // Let the focus changes of the box's end arrive before the next box.
    for (int t = 0; t < 15; t++) {
        pump();
        Sleep(10);
    }
    return r;
}

class MessageBoxes : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_EQ(lang_init(L"en"), 0);
        owner = keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300,
                                nullptr, 1u << 24, 0, L"owner"));
        ASSERT_NE(owner, nullptr);
        SetForegroundWindow(owner);
    }
    HWND owner = nullptr;
};

// The label texts of the box's children, in z-order.
std::vector<std::wstring> label_texts(HWND box)
{
    std::vector<std::wstring> out;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t t[2048];
        GetWindowTextW(c, t, 2048);
        out.emplace_back(t);
    }
    return out;
}

struct KeyCase {
    const char* name;
    u32 flags;
    std::vector<Action> actions;
    int result;
    std::vector<bool> alive_after; // only the leading entries are compared
};

TEST_F(MessageBoxes, AnswersByButtonSet)
{
    const KeyCase cases[] = {
        {"Y in an OK box is ignored, the box stays", MB_OK, {{WM_KEYDOWN, 'Y'}, {WM_KEYDOWN, VK_RETURN}}, IDOK, {true}},
        {"Esc in an OK box answers OK", MB_OK, {{WM_KEYDOWN, VK_ESCAPE}}, IDOK, {}},
        {"Esc in a Yes/No box answers No", MB_YESNO, {{WM_KEYDOWN, VK_ESCAPE}}, IDNO, {}},
        {"closing a Yes/No box answers No", MB_YESNO, {{WM_CLOSE, 0}}, IDNO, {}},
        {"closing a Yes/No/Cancel box answers Cancel", MB_YESNOCANCEL, {{WM_CLOSE, 0}}, IDCANCEL, {}},
        {"Esc in a Yes/No/Cancel box answers Cancel", MB_YESNOCANCEL, {{WM_KEYDOWN, VK_ESCAPE}}, IDCANCEL, {}},
        {"Enter takes the focused Yes", MB_YESNO, {{WM_KEYDOWN, VK_RETURN}}, IDYES, {}},
        {"Right moves to No", MB_YESNO, {{WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_RETURN}}, IDNO, {true}},
        {"Left from Yes wraps to Cancel", MB_YESNOCANCEL, {{WM_KEYDOWN, VK_LEFT}, {WM_KEYDOWN, VK_RETURN}}, IDCANCEL,
         {true}},
        {"N answers No", MB_YESNOCANCEL, {{WM_KEYDOWN, 'N'}}, IDNO, {}},
        {"C answers Cancel", MB_OKCANCEL, {{WM_KEYDOWN, 'C'}}, IDCANCEL, {}},
        {"O answers OK", MB_OKCANCEL, {{WM_KEYDOWN, 'O'}}, IDOK, {}},
        {"N in an OK/Cancel box is ignored", MB_OKCANCEL, {{WM_KEYDOWN, 'N'}, {WM_KEYDOWN, VK_RETURN}}, IDOK, {true}},
        {"an unknown set shows OK", 7, {{WM_KEYDOWN, 'Y'}, {WM_KEYDOWN, 'O'}}, IDOK, {true}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScript s;
        s.actions = c.actions;
        EXPECT_EQ(drive(&s, [&] { return msgbox_show(owner, L"Question?", L"Box", c.flags); }), c.result);
        ASSERT_NE(s.box, nullptr);
        EXPECT_FALSE(IsWindow(s.box));
        for (size_t i = 0; i < c.alive_after.size(); i++) {
            ASSERT_LT(i, s.alive_after.size());
            EXPECT_EQ(s.alive_after[i], c.alive_after[i]) << "after action " << i;
        }
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(win_active_dialog(), owner);
    }
}

// The skinned caption's close button of a Yes/No box, pressed with the real
// pointer, answers No at once.
TEST_F(MessageBoxes, CaptionCloseButtonOfAYesNoBoxAnswersNo)
{
    const u8 kept = win_titlebar_setting;
    {
        win_titlebar_setting = 1;
        BoxScript s;
        bool found = false;
        s.inspect = [&](HWND box) {
            // The close button: the first point from the top right of the
            // caption that hit-tests as one.
            RECT wr;
            GetWindowRect(box, &wr);
            for (i32 y = wr.top + 2; y < wr.top + 40 && !found; y += 2)
                for (i32 x = wr.right - 2; x > wr.right - 100 && !found; x -= 2) {
                    if (SendMessageW(box, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
                    found = true;
                    SetCursorPos(x, y);
                }
            if (!found) return;
            INPUT in[2] = {};
            in[0].type = in[1].type = INPUT_MOUSE;
            in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
            in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
            SendInput(2, in, sizeof(INPUT));
        };
        EXPECT_EQ(drive(&s, [&] { return msgbox_show(owner, L"Question?", L"Box", MB_YESNO); }), IDNO);
        EXPECT_TRUE(found);
        EXPECT_LT(s.ticks, 100); // closed by the press, not by the never-hang guard
    }
    win_titlebar_setting = kept;
}

TEST_F(MessageBoxes, OwnerIsDisabledWhileTheBoxRuns)
{
    BoxScript s;
    s.actions = {{WM_KEYDOWN, VK_RETURN}};
    bool owner_on = true;
    s.inspect = [&](HWND) { owner_on = IsWindowEnabled(owner) != 0; };
    EXPECT_EQ(drive(&s, [&] { return msgbox_show(owner, L"Text", L"Box", MB_OK); }), IDOK);
    EXPECT_FALSE(owner_on);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(MessageBoxes, LongTextWrapsAtThreeQuartersOfTheScreen)
{
    std::wstring text;
    for (int i = 0; i < 300; i++) text += L"word" + std::to_wstring(i) + L" ";
    const i32 limit = (i32)(GetSystemMetrics(SM_CXSCREEN) * 0.75);
    RECT label{}, short_label{};
    auto find_label = [](HWND box, const std::wstring& t, RECT* out) {
        for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t buf[4096];
            GetWindowTextW(c, buf, 4096);
            if (t == buf) GetWindowRect(c, out);
        }
    };
    BoxScript s;
    s.actions = {{WM_KEYDOWN, VK_RETURN}};
    s.inspect = [&](HWND box) { find_label(box, text, &label); };
    drive(&s, [&] { return msgbox_show(owner, text.c_str(), L"Long", MB_OK); });
    BoxScript s2;
    s2.actions = {{WM_KEYDOWN, VK_RETURN}};
    s2.inspect = [&](HWND box) { find_label(box, L"word0", &short_label); };
    drive(&s2, [&] { return msgbox_show(owner, L"word0", L"Short", MB_OK); });

    const i32 w = label.right - label.left, h = label.bottom - label.top;
    const i32 line = short_label.bottom - short_label.top;
    EXPECT_LE(w, limit);
    EXPECT_GT(w, limit * 9 / 10); // the lines fill the limit
    ASSERT_GT(line, 0);
    EXPECT_GE(h, line * 5); // 300 words at that width need many lines
}

TEST_F(MessageBoxes, TextsFromTablesFallbacksAndTheApplicationTitle)
{
    wcscpy(proc_env.app_title, L"NEV test title");
    struct Case {
        const char* name;
        StringId text, caption;
        const wchar_t* text_default;
        const wchar_t* caption_default;
        std::wstring shown_text, shown_caption;
    };
    const Case cases[] = {
        {"table texts", 0x30042, 0x30043, L"unused", L"unused", L"OK(O)", L"Cancel(C)"},
        {"missing text id shows the fallback", 0x3FFF0, 0x30044, L"Fallback text", nullptr, L"Fallback text",
         L"Yes(Y)"},
        {"no caption id shows the title", 0x30045, 0, nullptr, L"unused", L"No(N)", L"NEV test title"},
        {"missing caption without fallback shows the title", 0x30045, 0x3FFF1, nullptr, nullptr, L"No(N)",
         L"NEV test title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring caption;
        std::vector<std::wstring> labels;
        BoxScript s;
        s.actions = {{WM_KEYDOWN, VK_RETURN}};
        s.inspect = [&](HWND box) {
            wchar_t t[256];
            GetWindowTextW(box, t, 256);
            caption = t;
            labels = label_texts(box);
        };
        EXPECT_EQ(drive(&s, [&] { return msgbox_show_ids_or(owner, c.text, c.caption, MB_OK, c.text_default,
                                                             c.caption_default); }),
                  IDOK);
        EXPECT_EQ(caption, c.shown_caption);
        EXPECT_NE(std::find(labels.begin(), labels.end(), c.shown_text), labels.end());
    }
}

TEST_F(MessageBoxes, ContentIsShownAndFreed)
{
    // Without content nothing shows: the answer of a box that could not be made.
    EXPECT_EQ(msgbox_show_content(owner, nullptr, L"x", MB_YESNO, nullptr, 0), IDNO);
    EXPECT_EQ(msgbox_show_content(owner, nullptr, L"x", MB_OKCANCEL, nullptr, 0), IDCANCEL);
    win_set_active_dialog(nullptr);
    EXPECT_EQ(msgbox_show_content(owner, nullptr, L"x", MB_OK, nullptr, 0), IDCANCEL);
    EXPECT_EQ(win_active_dialog(), nullptr); // no box was made

    ErrLogScratch log; // the layout reports elements it refuses
    MsgboxContent* content = msgbox_content_create();
    ASSERT_NE(content, nullptr);
    msgbox_content_add_line(content, 0, L"First line");
    msgbox_content_add_value(content, 2);
    msgbox_content_add_row(content, 0, L"Size", L":", 0, L"100 x 200");
    msgbox_content_add_row(content, 0, L"", L":", 0, L"second row");
    msgbox_content_add_separator(content);
    msgbox_content_add_pair(content, L"Name: ", 0, L"picture");
    std::vector<std::wstring> labels;
    BoxScript s;
    s.actions = {{WM_KEYDOWN, 'Y'}};
    s.inspect = [&](HWND box) { labels = label_texts(box); };
    EXPECT_EQ(drive(&s, [&] { return msgbox_show_content(owner, content, L"Info", MB_YESNO, nullptr, 0); }), IDYES);
    for (const wchar_t* t : {L"First line", L"Size", L":", L"100 x 200", L"second row", L"Name: picture"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), std::wstring(t)), labels.end()) << std::string(t, t + wcslen(t));
    // An empty first text makes no label: "Size" and the row texts, not an empty one.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), std::wstring(L":")), 2);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The error core's box while the window system runs: on the thread that
// started it, the framework box with the caller's text, caption and buttons,
// answering as the user chose; on another thread (where no framework window
// can run) the system's box with the same text. Stopping the window system
// hands the system's box back, and a box some caller put in place before the
// start is kept.
TEST_F(MessageBoxes, ErrorBoxIsTheFrameworkBoxOnItsThreadAndTheSystemsElsewhere)
{
    ASSERT_EQ(err_message_box, (ErrMessageBoxFn)msgbox_error_box);
    std::wstring caption, cls;
    std::vector<std::wstring> labels;
    BoxScript s;
    s.actions = {{WM_KEYDOWN, 'N'}};
    s.inspect = [&](HWND box) {
        wchar_t t[256];
        GetWindowTextW(box, t, 256);
        caption = t;
        GetClassNameW(box, t, 256);
        cls = t;
        labels = label_texts(box);
    };
    EXPECT_EQ(drive(&s, [&] { return err_message_box(owner, L"The file could not be written.", L"Error box",
                                                      MB_YESNO | MB_ICONHAND); }),
              IDNO);
    ASSERT_NE(s.box, nullptr) << "no framework box came up";
    EXPECT_EQ(cls, UI_ROOT_CLASS);
    EXPECT_EQ(caption, L"Error box");
    EXPECT_NE(std::find(labels.begin(), labels.end(), std::wstring(L"The file could not be written.")), labels.end());

    // From a worker thread: the system's box, found and answered from here.
    struct Worker {
        int result = -1;
        DWORD thread = 0;
    } worker;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            ((Worker*)p)->result = err_message_box(nullptr, L"Written from a worker.", L"Worker box", MB_OK | MB_ICONHAND);
            return 0;
        },
        &worker, 0, &worker.thread);
    ASSERT_NE(t, nullptr);
    HWND box = nullptr;
    for (int i = 0; i < 400 && !box; i++) {
        box = FindWindowW(L"#32770", L"Worker box");
        if (!box) {
            pump();
            Sleep(25);
        }
    }
    ASSERT_NE(box, nullptr) << "no system box from the worker";
    EXPECT_EQ(GetWindowThreadProcessId(box, nullptr), worker.thread);
    EXPECT_EQ(win_info(box), nullptr);
    struct Texts {
        std::vector<std::wstring> all;
    } texts;
    EnumChildWindows(
        box,
        [](HWND c, LPARAM p) -> BOOL {
            wchar_t b[256];
            GetWindowTextW(c, b, 256);
            ((Texts*)p)->all.emplace_back(b);
            return TRUE;
        },
        (LPARAM)&texts);
    EXPECT_NE(std::find(texts.all.begin(), texts.all.end(), std::wstring(L"Written from a worker.")), texts.all.end());
    // No framework box came up here meanwhile.
    EXPECT_EQ(win_active_dialog(), owner);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(worker.result, IDOK);

    ui_exit();
    EXPECT_EQ(err_message_box, err_system_message_box);
    const ErrMessageBoxFn recorder = [](HWND__*, const wchar_t*, const wchar_t*, u32) -> int __stdcall { return IDYES; };
    err_message_box = recorder;
    ASSERT_EQ(ui_init(), 0);
    EXPECT_EQ(err_message_box, recorder);
    ui_exit();
    EXPECT_EQ(err_message_box, recorder);
    err_message_box = err_system_message_box;
    ASSERT_EQ(ui_init(), 0);
    EXPECT_EQ(err_message_box, (ErrMessageBoxFn)msgbox_error_box);
}

// An error comes when its window is already gone, or with no window: the
// box still shows, takes the user's answer and returns it.
TEST_F(MessageBoxes, ErrorBoxWithoutALivingOwner)
{
    HWND gone = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 150, 150, 200, 100, nullptr,
                           1u << 24, 0, L"gone");
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    pump();
    for (HWND o : {(HWND) nullptr, gone}) {
        SCOPED_TRACE(o ? "destroyed owner" : "no owner");
        BoxScript s;
        s.actions = {{WM_KEYDOWN, 'N'}};
        EXPECT_EQ(drive(&s, [&] { return err_message_box(o, L"Lost on the way.", L"Ownerless", MB_YESNO | MB_ICONHAND); }),
                  IDNO);
        EXPECT_NE(s.box, nullptr) << "no framework box came up";
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
}

// ---- the content stream ----

std::vector<u8> bytes_of(MsgboxContent* c)
{
    u64 size = 0;
    memstream_get_size(c->stream, &size);
    std::vector<u8> out((size_t)size);
    memstream_seek(c->stream, 0, STREAM_ORIGIN_SET);
    if (!out.empty()) memstream_read(c->stream, out.data(), (u32)out.size());
    return out;
}

// The expected stream: 32-bit words and UTF-16 texts with their terminator.
struct Bytes {
    std::vector<u8> b;
    Bytes& w(u32 v)
    {
        for (int i = 0; i < 4; i++) b.push_back((u8)(v >> (8 * i)));
        return *this;
    }
    Bytes& s(const wchar_t* t)
    {
        for (size_t i = 0; i <= wcslen(t); i++) b.push_back((u8)t[i]), b.push_back((u8)(t[i] >> 8));
        return *this;
    }
};

TEST(MessageBoxContent, StreamRecords)
{
    ASSERT_EQ(mem_init(), 0);
    MsgboxContent* c = msgbox_content_create();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(msgbox_content_is_empty(c));
    msgbox_content_add_line(c, 5, L"ab");
    msgbox_content_add_value(c, 3);
    msgbox_content_add_line(c, 0, nullptr);
    msgbox_content_add_row(c, 1, L"a", nullptr, 2, L"b");
    msgbox_content_add_gap_size(c, 0x40000007u);
    msgbox_content_add_separator(c);
    const u32 E = MSGBOX_TAG_ENTRY, T = MSGBOX_TAG_TEXT;
    Bytes x;
    x.w(E).w(0).w(T).w(5).w(3).s(L"ab");                                  // line: 3 characters with the terminator
    x.w(E).w(3).w(3);                                                      // gap of 3 units
    x.w(E).w(0).w(T).w(0).w(0);                                            // line without text
    x.w(E).w(2).w(T).w(1).w(2).s(L"a").w(T).w(0).w(0).w(T).w(2).w(2).s(L"b"); // row; no middle text
    x.w(E).w(4).w(0x40000007u);                                            // gap by size
    x.w(E).w(5);                                                           // separator
    EXPECT_EQ(bytes_of(c), x.b);
    EXPECT_FALSE(msgbox_content_is_empty(c));
    msgbox_content_clear(c);
    EXPECT_TRUE(msgbox_content_is_empty(c));
    msgbox_content_destroy(&c);
    EXPECT_EQ(c, nullptr);
    msgbox_content_destroy(&c); // a second destroy is harmless

    // A null content takes nothing and is empty.
    msgbox_content_add_line(nullptr, 0, L"x");
    msgbox_content_add_pair(nullptr, L"x", 0, L"y");
    EXPECT_TRUE(msgbox_content_is_empty(nullptr));
}

TEST(MessageBoxContent, PairIsJoinedAndCutAt1023Characters)
{
    ASSERT_EQ(mem_init(), 0);
    struct Case {
        size_t first, second, stored; // characters; stored without the terminator
    };
    for (const Case& k : {Case{3, 4, 7}, Case{1000, 23, 1023}, Case{800, 400, 1023}, Case{1500, 10, 1023}}) {
        SCOPED_TRACE(k.first + k.second);
        MsgboxContent* c = msgbox_content_create();
        ASSERT_NE(c, nullptr);
        const std::wstring a(k.first, L'a'), b(k.second, L'b');
        msgbox_content_add_pair(c, a.c_str(), 9, b.c_str());
        memstream_seek(c->stream, 0, STREAM_ORIGIN_SET);
        u32 head[5];
        ASSERT_EQ(memstream_read(c->stream, head, sizeof head), 0u);
        EXPECT_EQ(head[1], (u32)MSGBOX_ENTRY_PAIR);
        EXPECT_EQ(head[3], 9u);
        ASSERT_EQ(head[4], k.stored + 1);
        std::wstring text(head[4], L'\0');
        ASSERT_EQ(memstream_read(c->stream, text.data(), head[4] * 2), 0u);
        EXPECT_EQ(text.back(), L'\0');
        text.pop_back();
        EXPECT_EQ(text, (a + b).substr(0, k.stored));
        msgbox_content_destroy(&c);
    }
}

} // namespace

namespace {

struct AskedButton {
    std::wstring text;
    RECT rect{};
    std::vector<u32> pixels;
};

} // namespace

// A Yes/No/Cancel question as the user sees it: the box is as large as its
// text and buttons (it came up at the system's default size, 3/4 of the
// screen), its buttons read Yes, No and Cancel and are tall enough for
// them (they were 10 pixels high), and what a button shows does not depend
// on the question (a button too low for its face showed the question's
// text through it).
TEST_F(MessageBoxes, QuestionBoxFitsItsTextAndItsButtonsShowTheirAnswers)
{
    const wchar_t* questions[2] = {L"\"first.png\" is not saved.\nDo you save this canvas before close?",
                                   L"Another question\nwith other words in it."};
    std::vector<AskedButton> seen[2];
    RECT box_rect[2]{};
    for (int q = 0; q < 2; q++) {
        SCOPED_TRACE(q);
        BoxScript s;
        s.actions = {{WM_KEYDOWN, 'C'}};
        s.inspect = [&](HWND box) {
            GetWindowRect(box, &box_rect[q]);
            // Painted as the box stands: no pending paint left.
            RedrawWindow(box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            for (u32 id : {MSGBOX_TEXT_YES, MSGBOX_TEXT_NO, MSGBOX_TEXT_CANCEL}) {
                AskedButton b;
                HWND w = GetDlgItem(box, (int)id);
                if (w) {
                    wchar_t t[64] = {};
                    GetWindowTextW(w, t, 64);
                    b.text = t;
                    GetWindowRect(w, &b.rect);
                    b.pixels = screen_shot(b.rect).pixels;
                }
                seen[q].push_back(b);
            }
        };
        EXPECT_EQ(drive(&s, [&] { return msgbox_show(owner, questions[q], L"Save Canvas", MB_YESNOCANCEL); }), IDCANCEL);
        ASSERT_EQ(seen[q].size(), 3u) << "the box was never inspected";
        EXPECT_EQ(seen[q][0].text, L"Yes(Y)");
        EXPECT_EQ(seen[q][1].text, L"No(N)");
        EXPECT_EQ(seen[q][2].text, L"Cancel(C)");
        const RECT& r = box_rect[q];
        EXPECT_LT(r.right - r.left, GetSystemMetrics(SM_CXSCREEN) / 2);
        EXPECT_LT(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN) / 3);
        for (const AskedButton& b : seen[q]) {
            EXPECT_GE(b.rect.bottom - b.rect.top, 18) << "a button lower than its text";
            EXPECT_LE(b.rect.bottom, r.bottom);
            EXPECT_GE(b.rect.top, r.top);
        }
    }
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(seen[0][i].pixels.empty());
        EXPECT_TRUE(seen[0][i].pixels == seen[1][i].pixels) << "a button shows something of the question";
    }
}

namespace {

// What a label of the box shows, against the ink of its text (empty when
// it is shown whole).
std::string label_shown_whole(HWND label, HFONT font, u32 format)
{
    wchar_t text[4096];
    GetWindowTextW(label, text, 4096);
    RECT r;
    GetWindowRect(label, &r);
    return text_shown_whole(screen_shot(r), text, font, format);
}

// Whether the caption bar shows the caption text whole: somewhere in the
// bar, the text's ink drawn with the caption font (no ellipsis, nothing
// cut) is all in one colour that the paper around the glyphs is not.
bool caption_shown_whole(HWND box, HFONT font)
{
    wchar_t text[256];
    GetWindowTextW(box, text, 256);
    RECT wr;
    GetWindowRect(box, &wr);
    POINT client{0, 0};
    ClientToScreen(box, &client);
    const RECT bar{wr.left, wr.top, wr.right, client.y};
    const ScreenShot shot = screen_shot(bar);
    const Ink ink = text_ink(font, text, DT_SINGLELINE | DT_NOPREFIX, 2000, 2000, 60);
    if (ink.on.empty() || shot.pixels.empty()) return false;
    i32 left = ink.width, right = -1, top = ink.height, bottom = -1;
    for (i32 y = 0; y < ink.height; y++)
        for (i32 x = 0; x < ink.width; x++)
            if (ink.at(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                              bottom = std::max(bottom, y);
    if (right < 0) return false;
    const i32 tw = right - left + 1, th = bottom - top + 1;
    for (i32 oy = 0; oy + th <= shot.height; oy++)
        for (i32 ox = 0; ox + tw <= shot.width; ox++) {
            u32 colour = 0;
            bool first = true, match = true;
            i32 paper = 0, paper_like = 0;
            for (i32 y = 0; y < th && match; y++)
                for (i32 x = 0; x < tw && match; x++) {
                    const u32 c = shot.at(ox + x, oy + y);
                    if (!ink.at(left + x, top + y)) {
                        paper++;
                        paper_like += c == colour && !first;
                        continue;
                    }
                    if (first) colour = c, first = false;
                    match = c == colour;
                }
            if (match && paper_like * 10 < paper) return true;
        }
    return false;
}

// A box of one text, or (with a second text) of content: the first text
// as a line, the second as a row's value.
struct WholeCase {
    const char* name;
    std::wstring text, caption, row_value;
};

// The caption setting the cases switch, given back at the end.
struct KeptTitlebar {
    u8 value = win_titlebar_setting;
    ~KeptTitlebar() { win_titlebar_setting = value; }
};

} // namespace

// What a box shows is its whole text and caption, under either caption
// frame: a label's last glyph inked past the width its text was measured
// at, and the box was as narrow as its body while its caption was longer.
// Each box is answered by a real click on its button.
TEST_F(MessageBoxes, TextAndCaptionAreShownWhole)
{
    std::wstring wrapping;
    for (int i = 0; i < 60; i++) wrapping += L"wording" + std::to_wstring(i) + L" ";
    wrapping += L"Tryout";
    const WholeCase cases[] = {
        {"a short text", L"Tryout", L"Box", L""},
        {"a short text ending in a glyph that inks past its advance", L"Press Shift", L"Box", L""},
        {"lines ending in such glyphs", L"The first line ends in a kit\nThe second in NEW", L"Box", L""},
        {"a long text that wraps", wrapping, L"Long", L""},
        {"a long single word", std::wstring(170, L'w') + L"y", L"Word", L""},
        {"a caption longer than the text", L"OK", L"The caption of this box is longer than its text", L""},
        {"content: a line and a row's value", L"A line of content ends in a kit", L"Content", L"Press Shift"},
    };
    const KeptTitlebar kept;
    for (u8 titlebar : {(u8)0, (u8)1})
        for (const WholeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (titlebar ? ", skinned caption" : ", the system's caption"));
            win_titlebar_setting = titlebar;
            std::vector<std::wstring> texts{c.text};
            if (!c.row_value.empty()) texts.push_back(c.row_value);
            std::vector<std::string> label_faults(texts.size(), "no label found");
            bool skinned = false, caption_whole = false, clicked = false;
            BoxScript s;
            s.inspect = [&](HWND box) {
                RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
                GdiFlush();
                const UiContext* ui = win_ui_context(box);
                const WININFO* info = win_info(box);
                if (!ui || !info) return;
                for (HWND w = GetWindow(box, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
                    wchar_t t[4096];
                    GetWindowTextW(w, t, 4096);
                    for (size_t k = 0; k < texts.size(); k++)
                        if (texts[k] == t)
                            label_faults[k] =
                                label_shown_whole(w, ui->fonts[0]->font, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
                }
                skinned = info->flags & WINFLAG_SKINNED;
                if (skinned) {
                    caption_whole = caption_shown_whole(box, ui->fonts[4]->font);
                } else {
                    NONCLIENTMETRICSW m{};
                    m.cbSize = sizeof m;
                    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
                    HFONT font = CreateFontIndirectW(&m.lfCaptionFont);
                    caption_whole = caption_shown_whole(box, font);
                    DeleteObject(font);
                }
                RECT b;
                HWND ok = GetDlgItem(box, (int)MSGBOX_TEXT_OK);
                if (ok && GetWindowRect(ok, &b))
                    clicked = xdo_pointer(POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2}, "click 1");
            };
            int answer;
            if (c.row_value.empty()) {
                answer = drive(&s, [&] { return msgbox_show(owner, c.text.c_str(), c.caption.c_str(), MB_OK); });
            } else {
                MsgboxContent* content = msgbox_content_create();
                ASSERT_NE(content, nullptr);
                msgbox_content_add_line(content, 0, c.text.c_str());
                msgbox_content_add_row(content, 0, L"Key", L":", 0, c.row_value.c_str());
                answer = drive(&s, [&] {
                    return msgbox_show_content(owner, content, c.caption.c_str(), MB_OK, nullptr, 0);
                });
            }
            EXPECT_EQ(answer, IDOK);
            EXPECT_TRUE(clicked);
            EXPECT_LT(s.ticks, 150) << "the click on OK did not end the box";
            EXPECT_EQ(skinned, titlebar != 0);
            for (size_t k = 0; k < texts.size(); k++) EXPECT_EQ(label_faults[k], "") << "label " << k;
            EXPECT_TRUE(caption_whole) << "the caption is not drawn whole";
        }
}

namespace {

// Where a box stood and where its first button sat in it, in screen pixels.
struct Placed {
    RECT box{}, client{}, button{};
    bool found = false;
};

Placed placed_box(HWND owner, const wchar_t* caption)
{
    Placed out;
    BoxScript s;
    s.actions = {{WM_KEYDOWN, VK_RETURN}};
    s.inspect = [&](HWND box) {
        HWND ok = GetDlgItem(box, (int)MSGBOX_TEXT_OK);
        out.found = ok && GetWindowRect(box, &out.box) && GetWindowRect(ok, &out.button);
        GetClientRect(box, &out.client);
        MapWindowPoints(box, nullptr, (POINT*)&out.client, 2);
    };
    drive(&s, [&] { return msgbox_show(owner, L"OK", caption, MB_OK); });
    return out;
}

} // namespace

// A box widened to its long caption is still placed as the narrow box of
// the same text is: centred on its owner, on the screen's work area, and
// laid out anew for its width (the button set at its right edge). It was
// widened after it was centred, towards the right only.
TEST_F(MessageBoxes, BoxWidenedToItsCaptionStaysCentredOnItsOwnerAndOnTheScreen)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    const i32 limit = (i32)(GetSystemMetrics(SM_CXSCREEN) * 0.75);
    std::wstring very_long;
    for (int i = 0; i < 20; i++) very_long += L"A caption far longer than the box ";
    struct Case {
        const char* name;
        i32 owner_x; // the owner is 400 wide
        std::wstring caption;
    };
    const Case cases[] = {
        {"a caption twice the box's width, owner at the left", 500, L"The caption of this box is longer than its text"},
        {"a caption wider than the limit, owner in the middle", (i32)(work.left + work.right) / 2 - 200, very_long},
        {"a caption wider than the limit, owner at the right edge", (i32)work.right - 400, very_long},
    };
    const KeptTitlebar kept;
    for (u8 titlebar : {(u8)0, (u8)1})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (titlebar ? ", skinned caption" : ", the system's caption"));
            win_titlebar_setting = titlebar;
            SetWindowPos(owner, nullptr, c.owner_x, 300, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
            const Placed narrow = placed_box(owner, L"Box");
            const Placed wide = placed_box(owner, c.caption.c_str());
            ASSERT_TRUE(narrow.found && wide.found);
            const i32 narrow_w = narrow.box.right - narrow.box.left, wide_w = wide.box.right - wide.box.left;
            EXPECT_GT(wide_w, narrow_w) << "the box did not widen to its caption";
            EXPECT_LE(wide_w, std::max(limit, narrow_w));
            EXPECT_GE(wide.box.left, work.left);
            EXPECT_LE(wide.box.right, work.right) << "the widened box runs off the screen";
            EXPECT_EQ(wide.box.top, narrow.box.top);
            // Centred on the owner as far as the work area lets it be.
            i32 left = c.owner_x + 200 - wide_w / 2;
            left = std::max<i32>(work.left, std::min<i32>(left, work.right - wide_w));
            EXPECT_NEAR(wide.box.left, left, 1) << "the widened box is not centred on its owner";
            EXPECT_EQ(wide.client.right - wide.button.right, narrow.client.right - narrow.button.right)
                << "the button is not at the widened box's right edge";
        }
}
