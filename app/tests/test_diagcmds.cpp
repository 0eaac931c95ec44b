// The diagnostic commands: the vector data listing of the visible shape
// layers (read here as text, and as a debugger receives it from
// OutputDebugStringW in another process), and the row graph, which draws
// only into a 512 x 512 canvas.
#include "app/tests/layercmd_fixture.h"

#include <string>

#include "app/diagcmds.h"
#include "app/tests/clipboard_support.h"
#include "document/sample.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"

namespace {

// A closed triangle of three points with straight segments (their segment
// flags share bit 0) at origin (16, 32); or, with curved, an open path whose
// second segment is a curve.
Shape* triangle(u32 id, bool curved)
{
    ShapeProperties props = {};
    props.width = 1;
    Shape* s = shape_new(id, &props);
    Path* p = path_new_empty(PathType_CubicBezier);
    p->header.origin_x = 16;
    p->header.origin_y = 32;
    p->header.closed = curved ? 0 : 1;
    shape_add_path(s, p);
    const Vec2 at[3] = {{0, 0}, {32, 0}, {16, 48}};
    for (int i = 0; i < 3; i++) {
        ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at[i], 1.0, 1.0);
        cp->body.corner = curved && i == 2 ? 2 : 1;
        cp->body.handle_in = {at[i].x - 8, at[i].y};
        cp->body.handle_out = {at[i].x + 8, at[i].y};
    }
    // A path without points writes nothing.
    shape_add_path(s, path_new_empty(PathType_CubicBezier));
    return s;
}

const wchar_t* const k_head = L"\t\t;\n\t\t; [VECDAT]\n\t\t;\n\t\tdb\t\t0\n\t\tdb\t\t0\n\t\tdb\t\t0\n\t\tdb\t\t0\n"
                              L"\t\tSCLVAL\t0, 0, 0, 8\n\t\tSCLVAL\t0, 0, 0, 6\n\n\t\tVDCMD_PATH_START\n\n";
const wchar_t* const k_tail = L"\t\tVDCMD_SETFILL COLNO(x)\n\n\t\tVDCMD_PATH_END\n\n";
const wchar_t* const k_triangle = L"\t\tVDMOVXI\t_P1_X,1.000000\n\t\tVDMOVYI\t_P1_Y,2.000000\n\t\tVDCMD_PATH_MOVETO\n"
                                  L"\t\tVDMOVXI\t_P2_X,3.000000\n\t\tVDMOVYI\t_P2_Y,2.000000\n\t\tVDCMD_PATH_LINETO\n"
                                  L"\t\tVDMOVXI\t_P2_X,2.000000\n\t\tVDMOVYI\t_P2_Y,5.000000\n\t\tVDCMD_PATH_LINETO\n"
                                  L"\t\tVDMOVXI\t_P2_X,1.000000\n\t\tVDMOVYI\t_P2_Y,2.000000\n\t\tVDCMD_PATH_LINETO\n"
                                  L"\t\tVDCMD_PATH_CLOSE\n\n";

struct DiagCommands : LayerCommands {
    std::wstring dump()
    {
        std::wstring text(VECTOR_DUMP_MAX + 1, L'?');
        const size_t n = vector_data_dump_text(c(), &text[0]);
        EXPECT_EQ(text[n], 0);
        text.resize(n);
        return text;
    }
    Layer* shape_layer(const wchar_t* name, Shape* shape)
    {
        Layer* l = add(nullptr, LAYER_TYPE_SHAP, 0, name);
        EXPECT_NE(l, nullptr);
        if (l && shape) vector_layer_append_shape(l, shape);
        return l;
    }
};

} // namespace

// The listing: nothing without shape layers; a closed triangle gives a
// MOVETO, three LINETO blocks back to the first point and a CLOSE; a curved
// segment writes both handles; hidden layers are left out; layers bottom
// first.
TEST_F(DiagCommands, ListingOfShapeLayers)
{
    bottom(L"paper");
    EXPECT_EQ(dump(), L"");

    Layer* tri = shape_layer(L"tri", triangle(1, false));
    EXPECT_EQ(dump(), std::wstring(k_head) + k_triangle + k_tail);

    Layer* curve = shape_layer(L"curve", triangle(2, true));
    const std::wstring curved = std::wstring(k_head) +
                                L"\t\tVDMOVXI\t_P1_X,1.000000\n\t\tVDMOVYI\t_P1_Y,2.000000\n\t\tVDCMD_PATH_MOVETO\n"
                                L"\t\tVDMOVXI\t_P2_X,3.000000\n\t\tVDMOVYI\t_P2_Y,2.000000\n\t\tVDCMD_PATH_LINETO\n"
                                L"\t\tVDMOVXI\t_H1_X,3.500000\n\t\tVDMOVYI\t_H1_Y,2.000000\n"
                                L"\t\tVDMOVXI\t_H2_X,1.500000\n\t\tVDMOVYI\t_H2_Y,5.000000\n"
                                L"\t\tVDMOVXI\t_P2_X,2.000000\n\t\tVDMOVYI\t_P2_Y,5.000000\n\t\tVDCMD_PATH_CBZTO\n\n" +
                                k_tail;
    // Added at the end of the stack, the curve's layer is below the
    // triangle's and comes first.
    EXPECT_EQ(dump(), curved + k_head + k_triangle + k_tail);
    tri->visible = 0;
    EXPECT_EQ(dump(), curved);
    curve->visible = 0;
    EXPECT_EQ(dump(), L"");
}

// A listing longer than the bound is cut at it.
TEST_F(DiagCommands, LongListingIsCut)
{
    bottom(L"paper");
    Layer* l = shape_layer(L"many", nullptr);
    ASSERT_NE(l, nullptr);
    for (u32 i = 0; i < 500; i++) vector_layer_append_shape(l, triangle(10 + i, false));
    const std::wstring text = dump();
    EXPECT_EQ(text.size(), (size_t)VECTOR_DUMP_MAX);
    EXPECT_EQ(text.compare(0, wcslen(k_head), k_head), 0);
}

namespace {

// Runs the listing command of a triangle canvas (or of an empty one) in
// another process under a debugger and gathers what it writes to the
// debugger output.
std::string debug_output_of_child(bool with_triangle)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=DiagChild.WriteListing";
    SetEnvironmentVariableW(L"NEV_DIAG_CHILD", with_triangle ? L"triangle" : L"empty");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"NEV_DIAG_CHILD", nullptr);
    if (!started) return "(not started)";
    std::string out;
    for (bool running = true; running;) {
        DEBUG_EVENT e;
        if (!WaitForDebugEvent(&e, 30000)) {
            TerminateProcess(pi.hProcess, 1);
            out = "(timed out)";
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (e.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& d = e.u.DebugString;
            std::string s(d.nDebugStringLength, '\0');
            SIZE_T read = 0;
            ReadProcessMemory(pi.hProcess, d.lpDebugStringData, &s[0], s.size(), &read);
            s.resize(read);
            while (!s.empty() && s.back() == 0) s.pop_back();
            // Other writes (traces of the program) are told apart by the
            // caller.
            out += "[" + s + "]";
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (e.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT: running = false; break;
        }
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return out;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

} // namespace

// What a debugger receives: one write of the whole listing (an empty one
// for a canvas without shape layers).
TEST_F(DiagCommands, ListingReachesTheDebuggerOutputInOneWrite)
{
    // The program's own trace names the command just before its output.
    const std::string marker = "[nev-app: command 0x2021D\n]";
    const std::string listing = "[" + narrow(std::wstring(k_head) + k_triangle + k_tail) + "]";
    std::string seen = debug_output_of_child(true);
    size_t at = seen.find(marker);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.compare(at + marker.size(), listing.size(), listing), 0) << seen;
    EXPECT_EQ(seen.find("VDCMD", seen.find(listing) + listing.size()), std::string::npos) << "written once";
    seen = debug_output_of_child(false);
    at = seen.find(marker);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.compare(at + marker.size(), 2, "[]"), 0) << seen;
}

namespace {
struct DiagChild : DiagCommands {};
} // namespace

// The other program of the test above: runs only when asked to.
TEST_F(DiagChild, WriteListing)
{
    wchar_t what[16] = L"";
    if (!GetEnvironmentVariableW(L"NEV_DIAG_CHILD", what, 16)) GTEST_SKIP() << "run by another test";
    bottom(L"paper");
    if (std::wstring(what) == L"triangle") shape_layer(L"tri", triangle(1, false));
    run(0x2021D);
}

// The row graph: on a 512 x 512 canvas each column's first-row value puts a
// red pixel at row value / 64 + 255 where that row's tile exists; any other
// size changes nothing; no step is recorded.
TEST_F(DiagCommands, RowGraphOnlyOnA512Canvas)
{
    const u64 red = lc_px(0, 0, 0x4000, 0x4000);
    for (i32 size : {512, 1024}) {
        SCOPED_TRACE(size);
        delete hc;
        hc = new HistCanvas(size, size);
        app_current_canvas = hc->c;
        Layer* l = bottom(L"paper");
        // Column values: 0 -> row 255, 0x4000 -> row 511; the lower half
        // has tiles, the upper half only where the fill reached.
        ASSERT_EQ(layer_fill_rect(l, 0, 0, size, 1, lc_px(0x4000, 0, 0, 0x4000)), 0);
        ASSERT_EQ(layer_fill_rect(l, 0, 0, 64, 1, lc_px(0, 0, 0, 0x4000)), 0);
        ASSERT_EQ(layer_fill_rect(l, 0, 480, size, 512, lc_px(0, 0x4000, 0, 0x4000)), 0);
        const u32 before = steps();
        run(0x2021E);
        EXPECT_EQ(steps(), before);
        const bool drawn = size == 512;
        EXPECT_EQ(layer_read_pixel(l, 100, 511) == red, drawn);
        EXPECT_EQ(layer_read_pixel(l, 100, 510), lc_px(0, 0x4000, 0, 0x4000));
        EXPECT_EQ(layer_read_pixel(l, 10, 255), 0u) << "no tile holds row 255 of column 10";
    }
}
