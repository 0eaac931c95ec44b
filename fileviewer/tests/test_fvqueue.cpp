// The file viewer's worker and request queues, driven without a window:
// an empty group is freed unposted, a waited group hands its results over
// one at a time, a request of queue 0 runs before the rest of a background
// group, cancelling a queue stops a real listing at its next entry, and the
// module ends while the worker waits on a result nobody drains. Locations:
// references, copies and a follow down a tree whose second step is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "fileviewer/fvloc.h"
#include "fileviewer/fvqueue.h"
#include "foundation/tests/file_fixture.h"

namespace {

// What the test's work functions saw, in the order they ran.
std::vector<std::wstring> ran;
std::vector<std::wstring> completed;
CRITICAL_SECTION ran_lock;
std::atomic<int> running_now{0};
std::atomic<int> most_at_once{0};
HANDLE hold_event; // a work function named "hold" waits on it

void record_work(FvRequest* r)
{
    const int now = ++running_now;
    if (now > most_at_once) most_at_once = now;
    EnterCriticalSection(&ran_lock);
    ran.push_back(r->path);
    LeaveCriticalSection(&ran_lock);
    if (!wcscmp(r->path, L"hold")) WaitForSingleObject(hold_event, 10000);
    --running_now;
}

// The completion runs before the next request of a waited group starts.
void record_completion(FvRequest* r)
{
    EnterCriticalSection(&ran_lock);
    completed.push_back(r->path);
    const size_t started = ran.size();
    LeaveCriticalSection(&ran_lock);
    if (r->wait) {
        EXPECT_EQ(started, completed.size()) << "a waited request started before this result was taken";
    }
}

size_t ran_count()
{
    EnterCriticalSection(&ran_lock);
    const size_t n = ran.size();
    LeaveCriticalSection(&ran_lock);
    return n;
}

std::string narrow_path(const std::wstring& w) { return std::string(w.begin(), w.end()); }

template <typename Done> bool drain_until(Done done, DWORD ms = 10000)
{
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
        fv_results_drain();
        Sleep(2);
    }
    fv_results_drain();
    return done();
}

class FvQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&ran_lock);
        hold_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ran.clear();
        completed.clear();
        most_at_once = 0;
        ASSERT_EQ(fv_queue_init(), 0);
        ASSERT_TRUE(fv_queue_running());
    }
    void TearDown() override
    {
        SetEvent(hold_event);
        fv_queue_exit();
        EXPECT_FALSE(fv_queue_running());
        CloseHandle(hold_event);
        DeleteCriticalSection(&ran_lock);
    }
    static FvRequestGroup* group_of(std::initializer_list<const wchar_t*> names)
    {
        FvRequestGroup* g = fv_request_group_create(nullptr, FV_SORT_NAME, 0);
        for (const wchar_t* n : names)
            EXPECT_NE(fv_request_add(g, record_work, record_completion, n, nullptr, 0, nullptr, nullptr), nullptr);
        return g;
    }
};

TEST_F(FvQueue, AnEmptyGroupIsFreedWithoutBusyOrWork)
{
    fv_request_group_post(FV_QUEUE_USER, fv_request_group_create(nullptr, FV_SORT_NAME, 0));
    EXPECT_FALSE(fv_is_busy());
    EXPECT_TRUE(fv_queues_empty());
    Sleep(50);
    EXPECT_EQ(ran_count(), 0u);
}

TEST_F(FvQueue, AWaitedGroupHandsOverOneResultAtATimeAndInOrder)
{
    fv_request_group_post(FV_QUEUE_USER, group_of({L"one", L"hold", L"three"}));
    EXPECT_TRUE(fv_is_busy());
    // Nobody drains: the worker holds after the first result.
    Sleep(200);
    EXPECT_EQ(ran_count(), 1u);
    // Busy while any of them is still to come (the second holds in its work).
    ASSERT_TRUE(drain_until([] { return ran_count() == 2; }));
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_TRUE(fv_is_busy()) << "the group's first result ended the busy state";
    SetEvent(hold_event);
    ASSERT_TRUE(drain_until([] { return completed.size() == 3; }));
    EXPECT_EQ(completed, (std::vector<std::wstring>{L"one", L"hold", L"three"}));
    EXPECT_EQ(most_at_once.load(), 1);
    ASSERT_TRUE(drain_until([] { return fv_queues_empty(); }));
    EXPECT_FALSE(fv_is_busy()) << "each waited result lowers the busy count once";
}

// A completion adds the next request to its own running group (as a walk
// down the tree does, one level a request): the viewer stays busy until that
// one was drained too.
void chained(FvRequest* r)
{
    record_completion(r);
    if (!wcscmp(r->path, L"first"))
        fv_request_add(r->group, record_work, record_completion, L"hold", nullptr, 0, nullptr, nullptr);
}

TEST_F(FvQueue, ARequestAddedToTheRunningGroupKeepsTheViewerBusy)
{
    FvRequestGroup* g = fv_request_group_create(nullptr, FV_SORT_NAME, 0);
    fv_request_add(g, record_work, chained, L"first", nullptr, 0, nullptr, nullptr);
    fv_request_group_post(FV_QUEUE_NAVIGATE, g);
    // The added request holds in its work.
    ASSERT_TRUE(drain_until([] { return ran_count() == 2; }));
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_TRUE(fv_is_busy()) << "busy ended before the added request was drained";
    SetEvent(hold_event);
    ASSERT_TRUE(drain_until([] { return completed.size() == 2 && fv_queues_empty(); }));
    EXPECT_EQ(ran, (std::vector<std::wstring>{L"first", L"hold"}));
    EXPECT_FALSE(fv_is_busy());
}

TEST_F(FvQueue, TheUsersRequestRunsBeforeTheRestOfABackgroundGroup)
{
    fv_request_group_post(FV_QUEUE_BACKGROUND, group_of({L"hold", L"later1", L"later2"}));
    EXPECT_FALSE(fv_is_busy()) << "background checks show no busy state";
    ASSERT_TRUE(drain_until([] { return ran_count() == 1; }));
    fv_request_group_post(FV_QUEUE_USER, group_of({L"user"}));
    SetEvent(hold_event);
    ASSERT_TRUE(drain_until([] { return completed.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<std::wstring>{L"hold", L"user", L"later1", L"later2"}));
}

// A listing of a real folder is cancelled midway (the group's flag is read
// between entries) and ends as cancelled with nothing kept; the next
// listing of the same folder is whole.
struct Listed {
    ErrorCode result = 0xFFFFFFFFu;
    u8 cancelled = 0;
    u32 files = 0;
};
Listed last_listed;
void listed(FvRequest* r)
{
    last_listed.result = r->result;
    last_listed.cancelled = r->cancelled;
    last_listed.files = (u32)r->files.count;
}

TEST_F(FvQueue, CancellingTheQueueStopsAListingAtItsNextEntry)
{
    ScratchDir dir;
    const u32 n = 3000;
    for (u32 i = 0; i < n; i++) {
        wchar_t name[32];
        swprintf(name, 32, L"f%05u.png", i);
        CloseHandle(CreateFileW(dir.file(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
    // Held behind a first request, so that the cancel lands before the listing starts.
    FvRequestGroup* g = group_of({L"hold"});
    ASSERT_NE(fv_request_add(g, fv_work_list_files, listed, dir.path().c_str(), nullptr, 0, nullptr, nullptr), nullptr);
    fv_request_group_post(FV_QUEUE_USER, g);
    ASSERT_TRUE(drain_until([] { return ran_count() == 1; }));
    fv_queue_cancel(FV_QUEUE_USER);
    SetEvent(hold_event);
    ASSERT_TRUE(drain_until([] { return last_listed.result != 0xFFFFFFFFu; }));
    EXPECT_EQ(last_listed.result, ERR_CANCELLED);
    EXPECT_EQ(last_listed.cancelled, 1);
    EXPECT_EQ(last_listed.files, 0u);
    ResetEvent(hold_event);

    last_listed = Listed();
    FvRequestGroup* again = fv_request_group_create(nullptr, FV_SORT_NAME, 0);
    fv_request_add(again, fv_work_list_files, listed, dir.path().c_str(), nullptr, 0, nullptr, nullptr);
    fv_request_group_post(FV_QUEUE_USER, again);
    ASSERT_TRUE(drain_until([] { return last_listed.result != 0xFFFFFFFFu; }));
    EXPECT_EQ(last_listed.result, 0u);
    EXPECT_EQ(last_listed.files, n);

    // A folder that is not there ends with its error, never with success.
    last_listed = Listed();
    const std::wstring missing = dir.file(L"missing");
    FvRequestGroup* none = fv_request_group_create(nullptr, FV_SORT_NAME, 0);
    fv_request_add(none, fv_work_list_files, listed, missing.c_str(), nullptr, 0, nullptr, nullptr);
    fv_request_group_post(FV_QUEUE_USER, none);
    ASSERT_TRUE(drain_until([] { return last_listed.result != 0xFFFFFFFFu; }));
    EXPECT_EQ(last_listed.result, (ErrorCode)ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(drain_until([] { return !fv_is_busy(); }));
}

// Background checks of whether folders have subfolders: a folder with one,
// one with files only, a remote path (not looked into) and a missing one.
u8 checked[4];
void check_done(FvRequest* r) { checked[(uintptr_t)r->item] = r->has_subfolders; }

TEST_F(FvQueue, BackgroundChecksTellWhichFoldersHaveSubfolders)
{
    ScratchDir dir;
    CreateDirectoryW(dir.file(L"with").c_str(), nullptr);
    CreateDirectoryW(dir.file(L"with\\inner").c_str(), nullptr);
    CreateDirectoryW(dir.file(L"files").c_str(), nullptr);
    CloseHandle(CreateFileW(dir.file(L"files\\a.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    const std::wstring paths[] = {dir.file(L"with"), dir.file(L"files"), L"\\\\server\\share\\x", dir.file(L"missing")};
    const u8 want[] = {1, 0, 2, 0};
    memset(checked, 0xEE, sizeof checked);
    FvRequestGroup* g = fv_request_group_create(nullptr, FV_SORT_NAME, 0);
    for (uintptr_t i = 0; i < 4; i++)
        fv_request_add(g, fv_work_check_subfolders, check_done, paths[i].c_str(), (void*)i, FV_KIND_FOLDER, nullptr,
                       nullptr);
    fv_request_group_post(FV_QUEUE_BACKGROUND, g);
    ASSERT_TRUE(drain_until([] { return fv_queues_empty() && checked[3] != 0xEE; }));
    for (int i = 0; i < 4; i++) EXPECT_EQ(checked[i], want[i]) << narrow_path(paths[i]);
}

// The module ends while the worker holds on a waited result that was never
// drained and more requests wait behind it: the end neither hangs nor leaks.
TEST_F(FvQueue, TheModuleEndsWhileAResultWaitsUndrained)
{
    fv_request_group_post(FV_QUEUE_USER, group_of({L"one", L"two"}));
    Sleep(100);
    EXPECT_EQ(ran_count(), 1u);
    const DWORD t0 = GetTickCount();
    fv_queue_exit();
    EXPECT_LT(GetTickCount() - t0, 3000u);
    EXPECT_EQ(ran_count(), 1u) << "the end started the waiting request";
    EXPECT_TRUE(completed.empty()) << "the end ran completions";
    ASSERT_EQ(fv_queue_init(), 0); // for TearDown
}

// A quit comes while the viewer's end waits for a request still at work
// (released a moment later): the end still waits for every request and
// drains its result, so none is left to be completed after the viewer that
// made it is gone; the quit is posted again.
DWORD WINAPI release_later(void*)
{
    Sleep(300);
    SetEvent(hold_event);
    return 0;
}

TEST_F(FvQueue, AQuitDuringTheEndStillWaitsForEveryRequest)
{
    fv_request_group_post(FV_QUEUE_USER, group_of({L"hold", L"after"}));
    ASSERT_TRUE(drain_until([] { return ran_count() == 1; }));
    PostQuitMessage(7);
    HANDLE t = CreateThread(nullptr, 0, release_later, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    fv_queues_abort();
    const bool empty = fv_queues_empty();
    const size_t completed_then = completed.size();
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    Sleep(200);
    fv_results_drain();
    EXPECT_TRUE(empty) << "the end returned with requests still queued";
    EXPECT_EQ(completed.size(), completed_then) << "a result came after the end returned";
    EXPECT_FALSE(fv_is_busy());
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
}

// ---------------------------------------------------------------------------
// Locations.

struct Node {
    std::wstring path;
    std::vector<Node> children;
    bool expanded = false;
    Node* parent = nullptr;
};

void link_parents(Node* n)
{
    for (Node& c : n->children) {
        c.parent = n;
        link_parents(&c);
    }
}

const FvTreeOps node_ops = {
    [](void* n) -> void* {
        auto* t = static_cast<Node*>(n);
        return t->children.empty() ? nullptr : &t->children[0];
    },
    [](void* n) -> void* {
        auto* t = static_cast<Node*>(n);
        if (!t->parent) return nullptr;
        auto& s = t->parent->children;
        const size_t i = (size_t)(t - s.data()) + 1;
        return i < s.size() ? &s[i] : nullptr;
    },
    [](void* n) -> const wchar_t* { return static_cast<Node*>(n)->path.c_str(); },
    [](void* n) { static_cast<Node*>(n)->expanded = true; },
    nullptr,
};

TEST(FvLocation, FollowStopsAtTheLastStepFoundAndLeavesTheCursorOnTheMissingOne)
{
    Node root{L""};
    root.children = {Node{L"C:"}, Node{L"D:"}};
    root.children[1].children = {Node{L"D:\\other"}, Node{L"D:\\Work"}};
    link_parents(&root);
    FvLocation* loc = fv_location_new_plain(L"d:\\work\\gone\\deeper", nullptr);
    ASSERT_NE(loc, nullptr);
    ASSERT_EQ(loc->step_count, 4u);
    auto* at = static_cast<Node*>(fv_location_follow(&node_ops, &root, FV_KIND_FILESYSTEM_ROOT, loc));
    EXPECT_EQ(at, &root.children[1].children[1]) << "found without regard to case";
    EXPECT_EQ(loc->cursor, 2u) << "the cursor stays on the step not found";
    EXPECT_TRUE(root.expanded && root.children[1].expanded);
    EXPECT_FALSE(root.children[0].expanded);

    // Only the first step there: the first step's item, the cursor on the second.
    root.children[1].children.clear();
    at = static_cast<Node*>(fv_location_follow(&node_ops, &root, FV_KIND_FILESYSTEM_ROOT, loc));
    EXPECT_EQ(at, &root.children[1]);
    EXPECT_EQ(loc->cursor, 1u);

    // A route of another root's kind is not followed.
    EXPECT_EQ(fv_location_follow(&node_ops, &root, FV_KIND_DESKTOP_ROOT, loc), &root);
    fv_location_release(&loc);
    EXPECT_EQ(loc, nullptr);
}

TEST(FvLocation, ReferencesAndCopies)
{
    FvLocation* a = fv_location_new_plain(L"C:\\a\\b", nullptr);
    ASSERT_NE(a, nullptr);
    a->scroll_y = 1234;
    FvLocation* held = fv_location_retain(a);
    FvLocation* copy = fv_location_clone(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(copy->refs, 1u);
    EXPECT_EQ(copy->kind, a->kind);
    EXPECT_STREQ(copy->path, L"C:\\a\\b");
    EXPECT_EQ(copy->scroll_y, 1234);
    ASSERT_EQ(copy->step_count, 3u);
    EXPECT_STREQ(copy->steps[2].text, L"C:\\a\\b");
    fv_location_release(&a);
    // The other reference still holds it.
    EXPECT_EQ(held->refs, 1u);
    EXPECT_STREQ(held->path, L"C:\\a\\b");
    fv_location_release(&held);
    fv_location_release(&copy);
    EXPECT_EQ(fv_location_new_plain(L"relative", nullptr), nullptr);
}

} // namespace
