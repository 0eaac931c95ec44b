// The session manager without windows: the test thread plays the
// user-interface thread and runs the replies itself.
#include "document/tests/session_fixture.h"
#include "foundation/tests/watchdog.h"

#include <algorithm>
#include <cstring>

using namespace session_test;
using Lines = std::vector<std::string>;

namespace {

Gate* gate;

// The name a session carries in its data block.
std::string name_of(Session* s) { return s->data ? (const char*)s->data : "-"; }

void gate_worker(Session*) { gate->pass(); }

// "run NAME"; names starting with 'g' wait at the gate first.
void named_worker(Session* s)
{
    std::string n = name_of(s);
    if (n[0] == 'g') gate->pass();
    trace("run " + n);
}

void named_reply(Session* s, u32 flags)
{
    std::string line = "reply " + name_of(s);
    if (!(flags & REPLY_FINAL)) line += " (not final)";
    if (s->state & SESSION_STATE_ABORTED) line += " aborted";
    trace(line);
}

int post_async(const char* name, SessionKind kind, void* object)
{
    return session_queue_async(named_worker, nullptr, named_reply, kind, object, name, strlen(name) + 1);
}

int post_background(const char* name, SessionKind kind, void* object)
{
    return session_queue_background(named_worker, nullptr, named_reply, kind, object, name, strlen(name) + 1);
}

int post_sync(const char* name)
{
    return session_queue_sync(named_worker, nullptr, named_reply, 0, nullptr, name, strlen(name) + 1);
}

// Holds the session thread inside a synchronous step until the gate opens.
void hold_thread(Gate& g)
{
    gate = &g;
    ASSERT_EQ(session_queue_sync(gate_worker, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(g.wait_entered());
}

} // namespace

TEST_F(SessionTest, KeyedAsynchronousSessionIsReplacedWhileNotTaken)
{
    int view = 0, other = 0;
    Gate g;
    hold_thread(g);
    // Two refreshes of one view before the thread takes either: only the
    // later runs and the earlier one's reply never runs. Another kind or
    // another object is a different key.
    ASSERT_EQ(post_async("first", 93, &view), 0);
    ASSERT_EQ(post_async("second", 93, &view), 0);
    ASSERT_EQ(post_async("navigator", 94, &view), 0);
    ASSERT_EQ(post_async("other view", 93, &other), 0);
    g.open();
    ASSERT_TRUE(pump_until([] { return traced_has("reply other view"); }));
    EXPECT_EQ(traced(), (Lines{"run second", "reply second", "run navigator", "reply navigator", "run other view",
                               "reply other view"}));
}

TEST_F(SessionTest, KeyedSessionPostedWhileTheFirstRunsRunsAfterIt)
{
    int view = 0;
    Gate g;
    gate = &g;
    ASSERT_EQ(post_async("gated one", 93, &view), 0);
    ASSERT_TRUE(g.wait_entered()); // taken: no longer replaceable
    ASSERT_EQ(post_async("two", 93, &view), 0);
    g.open();
    ASSERT_TRUE(pump_until([] { return traced_has("reply two"); }));
    EXPECT_EQ(traced(), (Lines{"run gated one", "reply gated one", "run two", "reply two"}));
}

TEST_F(SessionTest, QueuesRunAsynchronousThenSynchronousThenBackground)
{
    int a = 0, b = 0, c = 0;
    Gate g;
    hold_thread(g);
    ASSERT_EQ(post_background("bg", 98, &a), 0);
    ASSERT_EQ(post_background("cancelled", 31, &a), 0);
    ASSERT_EQ(post_background("other object", 31, &b), 0);
    ASSERT_EQ(post_background("any kind 1", 99, &c), 0);
    ASSERT_EQ(post_background("any kind 2", 100, &c), 0);
    ASSERT_EQ(post_sync("sync"), 0);
    ASSERT_EQ(post_async("async", 93, &a), 0);
    session_cancel_pending(31, &a);
    session_cancel_pending(0, &c);
    EXPECT_FALSE(session_idle());
    g.open();
    ASSERT_TRUE(pump_until([] { return traced_has("reply other object"); }));
    EXPECT_EQ(traced(), (Lines{"run async", "reply async", "run sync", "reply sync", "run bg", "reply bg",
                               "run other object", "reply other object"}));
    ASSERT_TRUE(pump_until([] { return session_idle(); }));
}

// An object that goes away drops its sessions of both keyed queues not yet
// taken; other objects' sessions stay.
TEST_F(SessionTest, CancellingAnObjectDropsItsQueuedSessions)
{
    int gone = 0, kept = 0;
    Gate g;
    hold_thread(g);
    ASSERT_EQ(post_async("async", 93, &gone), 0);
    ASSERT_EQ(post_async("async kept", 93, &kept), 0);
    ASSERT_EQ(post_background("bg", 98, &gone), 0);
    ASSERT_EQ(post_background("bg kept", 98, &kept), 0);
    ASSERT_EQ(post_sync("sync"), 0);
    session_cancel_object(0, &gone);
    g.open();
    ASSERT_TRUE(pump_until([] { return traced_has("reply bg kept"); }));
    EXPECT_EQ(traced(), (Lines{"run async kept", "reply async kept", "run sync", "reply sync", "run bg kept",
                               "reply bg kept"}));
    ASSERT_TRUE(pump_until([] { return session_idle(); }));
}

TEST_F(SessionTest, SessionWithoutReplyLeavesTheQueueAtOnceAndIsFreedByTheReplyRunner)
{
    // A one-step session without reply does not hold its queue: idle comes
    // back even before the user-interface thread runs anything.
    ASSERT_EQ(session_queue_sync([](Session*) { trace("ran"); }, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    DWORD start = GetTickCount();
    while (!session_idle() && GetTickCount() - start < 5000) Sleep(1);
    EXPECT_TRUE(session_idle());
    EXPECT_TRUE(traced_has("ran"));
    session_drain_replies();
}

TEST_F(SessionTest, DataRulesCopyKeepOrZeroTheBlock)
{
    static char caller[8] = "caller";
    static void* seen[3];
    static char seen_text[3][8];
    auto worker = [](Session* s) {
        int i = (int)(intptr_t)s->object;
        seen[i] = s->data;
        memcpy(seen_text[i], s->data, 8);
    };
    ASSERT_EQ(session_queue_sync(worker, nullptr, nullptr, 0, (void*)0, caller, sizeof caller), 0);
    ASSERT_EQ(session_queue_sync(worker, nullptr, nullptr, 0, (void*)1, caller, 0), 0);
    ASSERT_EQ(session_queue_sync(worker, nullptr, nullptr, 0, (void*)2, nullptr, 8), 0);
    ASSERT_EQ(session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr), 0); // all three finished
    EXPECT_NE(seen[0], (void*)caller);
    EXPECT_STREQ(seen_text[0], "caller");
    EXPECT_EQ(seen[1], (void*)caller);
    EXPECT_NE(seen[2], nullptr);
    EXPECT_EQ(std::string(seen_text[2], 8), std::string(8, '\0'));
}

namespace {

// Drag steps trace their items ("step 1,2,3"); a negative item holds the step
// at the gate after tracing.
void drag_worker(Session* s)
{
    std::string line = "step ";
    bool hold = false;
    for (SessionItem* it = (SessionItem*)s->work_items.first; it; it = it->next) {
        int v;
        memcpy(&v, (u8*)it + SESSION_ITEM_PAYLOAD, sizeof v);
        line += std::to_string(v) + (it->next ? "," : "");
        if (v < 0) hold = true;
        if (v == 13) err_abort();
    }
    if (line != "step ") trace(line); // steps on a plain wake have no items
    if (hold) gate->pass();
}

void drag_end_fn(Session*) { trace("end"); }
void drag_abort_fn(Session*) { trace("abort"); }

void* item(int v)
{
    void* it = session_item_alloc(SESSION_ITEM_PAYLOAD + sizeof v);
    memcpy((u8*)it + SESSION_ITEM_PAYLOAD, &v, sizeof v);
    return it;
}

} // namespace

TEST_F(SessionTest, DragSessionTakesEveryItemFedDuringAStepInItsNextStep)
{
    Gate g1, g2;
    gate = &g1;
    ASSERT_EQ(session_drag_begin(&current_drag_session, drag_worker, drag_end_fn, drag_abort_fn, named_reply, 0,
                                 nullptr, nullptr, 0, item(-1)),
              0);
    EXPECT_FALSE(session_none_blocking());
    ASSERT_TRUE(g1.wait_entered());
    Session* drag = current_drag_session;
    ASSERT_EQ(session_drag_push(drag, item(2)), 0);
    ASSERT_EQ(session_drag_push(drag, item(3)), 0);
    ASSERT_EQ(session_drag_push(drag, item(4)), 0);
    gate = &g2;
    g1.open();
    ASSERT_TRUE(pump_until([] { return traced_has("step 2,3,4"); }));
    // Replacing while a step runs leaves only the newest.
    ASSERT_EQ(session_drag_push(drag, item(-5)), 0);
    ASSERT_TRUE(g2.wait_entered());
    ASSERT_EQ(session_drag_push(drag, item(6)), 0);
    ASSERT_EQ(session_drag_push(drag, item(7)), 0);
    ASSERT_EQ(session_drag_replace(drag, item(8)), 0);
    g2.open();
    ASSERT_TRUE(pump_until([] { return traced_has("step 8"); }));
    ListHead list{};
    dlist_append(&list, item(9));
    dlist_append(&list, item(10));
    ASSERT_EQ(session_drag_replace_list(drag, &list), 0);
    EXPECT_EQ(list.first, nullptr);
    ASSERT_TRUE(pump_until([] { return traced_has("step 9,10"); }));
    ASSERT_EQ(session_drag_end(&current_drag_session), 0);
    EXPECT_EQ(current_drag_session, nullptr);
    ASSERT_TRUE(pump_until([] { return traced_has("reply -"); }));
    EXPECT_EQ(traced(), (Lines{"step -1", "step 2,3,4", "step -5", "step 8", "step 9,10", "end", "reply -"}));
    EXPECT_TRUE(session_idle());
    EXPECT_TRUE(session_none_blocking());
}

TEST_F(SessionTest, AbortedDragConsumesInputWithoutStepsAndEndsWithoutEnd)
{
    ASSERT_EQ(session_drag_begin(&current_drag_session, drag_worker, drag_end_fn, drag_abort_fn, named_reply, 0,
                                 nullptr, nullptr, 0, item(13)),
              0);
    ASSERT_TRUE(pump_until([] { return traced_has("abort"); }));
    ASSERT_EQ(session_drag_push(current_drag_session, item(14)), 0);
    ASSERT_EQ(session_drag_end(&current_drag_session), 0);
    ASSERT_TRUE(pump_until([] { return traced_has("reply - aborted"); }));
    EXPECT_EQ(traced(), (Lines{"abort", "reply - aborted"}));
}

namespace {

enum class Raise { Abort, CxxException, InEnd, AfterClearingFinish };

void raising_worker(Session* s)
{
    Raise r = *(Raise*)s->data;
    trace("worker");
    if (r == Raise::InEnd) return;
    if (r == Raise::AfterClearingFinish) {
        s->state &= ~SESSION_STATE_FINISH; // a multi-step session
        err_abort();
    }
    if (r == Raise::Abort) err_abort();
    throw 7;
}

void raising_end(Session*)
{
    trace("end");
    err_abort();
}

} // namespace

TEST_F(SessionTest, SessionThatRaisesIsUnwoundAndTheThreadGoesOn)
{
    for (Raise r : {Raise::Abort, Raise::CxxException, Raise::AfterClearingFinish}) {
        trace_lines.clear();
        ASSERT_EQ(session_queue_sync(raising_worker, drag_abort_fn, named_reply, 0, nullptr, &r, sizeof r), 0);
        ASSERT_EQ(post_sync("next"), 0);
        ASSERT_TRUE(pump_until([] { return traced_has("reply next"); })) << (int)r;
        // The reply of the raising session prints the data block: it is the Raise value.
        std::vector<std::string> t = traced();
        ASSERT_EQ(t.size(), 5u) << (int)r;
        EXPECT_EQ(t[0], "worker");
        EXPECT_EQ(t[1], "abort");
        EXPECT_EQ(t[2].rfind("reply ", 0), 0u);
        EXPECT_NE(t[2].find(" aborted"), std::string::npos);
        EXPECT_EQ(t[3], "run next");
        EXPECT_EQ(t[4], "reply next");
    }
    // An exception in a drag's end unwinds the same way.
    trace_lines.clear();
    Raise r = Raise::InEnd;
    auto state_reply = [](Session* s, u32) { trace(s->state & SESSION_STATE_ABORTED ? "final aborted" : "final"); };
    ASSERT_EQ(session_drag_begin(&current_drag_session, raising_worker, raising_end, drag_abort_fn, state_reply, 0,
                                 nullptr, &r, sizeof r, nullptr),
              0);
    ASSERT_TRUE(pump_until([] { return traced_has("worker"); }));
    ASSERT_EQ(session_drag_end(&current_drag_session), 0);
    ASSERT_TRUE(pump_until([] { return traced_has("final aborted"); }));
    std::vector<std::string> t = traced();
    while (!t.empty() && t.front() == "worker") t.erase(t.begin()); // one per wake
    EXPECT_EQ(t, (Lines{"end", "abort", "final aborted"}));
}

namespace {

int inner_result = 99;
bool inner_in_sync_work;

void reply_runs_sync(Session*, u32)
{
    inner_in_sync_work = session_in_sync_work();
    inner_result = session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr);
    trace("inner returned");
}

std::string last_app_error(const ErrLogScratch& log)
{
    std::string last;
    for (const std::string& l : log.lines())
        if (l.rfind("!AppError: ", 0) == 0) last = l.substr(11);
    return last;
}

} // namespace

namespace {

enum class Stop { Silent, Reported, Fault };

void stopping_worker(Session* s)
{
    const Stop how = *(const Stop*)s->data;
    if (how == Stop::Reported) err_app(ERRCAT_MEMORY, L"out of blocks");
    static int* volatile nowhere = nullptr;
    if (how == Stop::Fault) *nowhere = 1;
    err_abort();
}

u32 category_count(int category)
{
    ErrorSummary q;
    err_summary_peek(&q);
    for (u32 i = 0; i < q.count; i++)
        if (q.category[i] == category) return q.times[i];
    return 0;
}

} // namespace

// A synchronous session is a command the user waits for: one that stops
// with an abort nobody reported is reported, once; one whose stop was
// reported (or crashed) is not reported twice; other queues are left alone.
TEST_F(SessionTest, AnUnreportedAbortOfASynchronousSessionIsReported)
{
    const std::string told = "Synchronous session aborted before it completed.";
    struct Case {
        Stop how;
        bool sync;
        u32 incoherent;
    } cases[] = {{Stop::Silent, true, 1}, {Stop::Reported, true, 0}, {Stop::Fault, true, 0}, {Stop::Silent, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.how * 10 + c.sync);
        ErrLogScratch log;
        Stop how = c.how;
        if (c.sync) {
            ASSERT_EQ(session_run_sync(stopping_worker, nullptr, nullptr, nullptr, &how), 0);
        } else {
            ASSERT_EQ(session_queue_async(stopping_worker, nullptr, nullptr, 77, nullptr, &how, sizeof how), 0);
            ASSERT_EQ(session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr), 0); // behind it
        }
        EXPECT_EQ(category_count(ERRCAT_INCOHERENT), c.incoherent);
        EXPECT_EQ(last_app_error(log) == told, c.incoherent == 1) << last_app_error(log);
        EXPECT_EQ(category_count(ERRCAT_MEMORY), c.how == Stop::Reported ? 1u : 0u);
        EXPECT_EQ(category_count(ERRCAT_EXCEPTION), c.how == Stop::Fault ? 1u : 0u);
    }
}

TEST_F(SessionTest, SynchronousSessionRefusalsAndTheBrushStrokeException)
{
    ErrLogScratch& log = log_;
    int view = 0;
    // Inside a waited reply (the final reply of an asynchronous session).
    ASSERT_EQ(session_queue_async(nullptr, nullptr, reply_runs_sync, 93, &view, nullptr, 0), 0);
    ASSERT_TRUE(pump_until([] { return traced_has("inner returned"); }));
    EXPECT_EQ(inner_result, -1);
    EXPECT_TRUE(inner_in_sync_work);
    EXPECT_FALSE(session_in_sync_work());
    EXPECT_EQ(last_app_error(log), "Cannot start synchronous session in synchronous reply.");
    // Inside the reply of a synchronous wait.
    inner_result = 99;
    EXPECT_EQ(session_run_sync(nullptr, nullptr, reply_runs_sync, nullptr, nullptr), 0);
    EXPECT_EQ(inner_result, -1);
    EXPECT_EQ(last_app_error(log), "Cannot start synchronous session recursively.");
    // While a drag session of another kind is current.
    ASSERT_EQ(session_drag_begin(&current_drag_session, nullptr, nullptr, nullptr, nullptr, 17, nullptr, nullptr, 0,
                                 nullptr),
              0);
    EXPECT_EQ(session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(last_app_error(log), "Cannot start synchronous session in drag session.");
    ASSERT_EQ(session_drag_end(&current_drag_session), 0);
    // A brush stroke is asked to end and the synchronous session runs after it.
    trace_lines.clear();
    ASSERT_EQ(session_drag_begin(&current_drag_session, drag_worker, drag_end_fn, nullptr, named_reply,
                                 SESSION_KIND_BRUSH_STROKE, nullptr, nullptr, 0, item(1)),
              0);
    EXPECT_EQ(session_run_sync([](Session*) { trace("sync"); }, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(traced(), (Lines{"step 1", "end", "reply -", "sync"}));
}

TEST_F(SessionTest, RefusedPostsReportAndKeepTheCallersItem)
{
    ErrLogScratch& log = log_;
    int view = 0;
    EXPECT_EQ(session_queue_async(named_worker, nullptr, nullptr, 0, &view, nullptr, 0), -1);
    EXPECT_EQ(last_app_error(log), "Session type not specified.");
    EXPECT_EQ(session_queue_background(named_worker, nullptr, nullptr, 0, &view, nullptr, 0), -1);
    EXPECT_EQ(last_app_error(log), "Session type not specified.");
    void* it = item(5);
    EXPECT_EQ(session_drag_push(nullptr, it), -1);
    EXPECT_EQ(last_app_error(log), "Drag session is not started.");
    mem_free(it); // still the caller's
    // The extra flags word some callers pass is ignored.
    Session* slot = nullptr;
    ASSERT_EQ(session_drag_begin(&slot, nullptr, nullptr, nullptr, nullptr, 32, 0x1000u, nullptr, nullptr, 0,
                                 nullptr),
              0);
    EXPECT_EQ(slot->kind, 32);
    EXPECT_TRUE(session_sync_kind_queued(32) || slot->taken); // queued until the thread takes it
    ASSERT_EQ(session_drag_end(&slot), 0);
    ASSERT_TRUE(pump_until([] { return session_idle(); }));
    EXPECT_FALSE(session_sync_kind_queued(32));
}

TEST_F(SessionTest, YieldingSessionStepsAgainAfterTheWaitingAsynchronousSession)
{
    int view = 0;
    Gate g;
    gate = &g;
    auto worker = [](Session* s) {
        if (s->state & SESSION_STATE_FIRST_STEP) {
            s->state &= ~SESSION_STATE_FINISH;
            gate->pass();
            trace(session_yield_if_busy(s) ? "yielded" : "not yielded");
            return;
        }
        trace("second step");
        s->state |= SESSION_STATE_FINISH;
    };
    ASSERT_EQ(session_queue_sync(worker, nullptr, named_reply, 0, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(g.wait_entered());
    ASSERT_EQ(post_async("async", 93, &view), 0);
    g.open();
    ASSERT_TRUE(pump_until([] { return traced_has("reply -"); }));
    EXPECT_EQ(traced(), (Lines{"yielded", "run async", "reply async", "second step", "reply -"}));
}

namespace {

struct ReplyRecord {
    SessionReplyHead head;
    int value;
};

void record_reply(Session* r, u32 flags)
{
    trace("record " + std::to_string(((ReplyRecord*)r)->value) + ((flags & REPLY_WAITED) ? " waited" : ""));
}

void posting_worker(Session* s)
{
    for (int i = 1; i <= 2; i++) {
        ReplyRecord* r = (ReplyRecord*)session_reply_alloc(sizeof(ReplyRecord));
        r->value = i;
        if (i == 1) session_post_reply(r, record_reply);
        else session_post_reply_wait(r, record_reply);
    }
    trace("worker after waited reply");
    session_post_reply_wait(s, named_reply); // an intermediate reply of the session itself
    trace("worker done");
}

} // namespace

TEST_F(SessionTest, RepliesPostedByAWorkerRunInOrderAndAWaitedOneBlocksIt)
{
    ASSERT_EQ(session_run_sync(posting_worker, nullptr, named_reply, nullptr, nullptr), 0);
    EXPECT_EQ(traced(), (Lines{"record 1", "record 2 waited", "worker after waited reply", "reply - (not final)",
                               "worker done", "reply -"}));
}

namespace {

void twice_worker(Session* s)
{
    session_post_reply(s, named_reply);
    session_post_reply(s, named_reply);
    trace("worker done");
}

} // namespace

// A session posted as its own reply again, and then finishing (its final
// reply waited for), before the user-interface thread ran any of it, is
// queued once: its one entry runs with the newest function and flags, the
// final reply once, and the session thread goes on.
TEST_F(SessionTest, ASessionPostedAgainBeforeItsReplyRanIsQueuedOnce)
{
    int view = 0;
    ASSERT_EQ(session_queue_async(twice_worker, nullptr, named_reply, 94, &view, "twice", 6), 0);
    ASSERT_TRUE(pump_until([] { return traced_has("worker done"); }, 5000, false));
    Sleep(300); // the final reply follows the worker at once; nothing runs it yet
    watchdog_run([] { ASSERT_TRUE(pump_until([] { return traced_has("reply twice"); })); }, 20000,
                 "replies of a session posted twice");
    ASSERT_TRUE(pump_until([] { return session_idle(); }));
    EXPECT_EQ(traced(), (Lines{"worker done", "reply twice"}));
}

namespace {

Session* volatile waiting_session;
HANDLE volatile waiting_event;

void wait_on_own_reply_worker(Session* s)
{
    waiting_session = s;
    trace("posting");
    session_post_reply_wait(s, named_reply);
    trace("worker done");
}

} // namespace

// A record whose waited reply is still queued, posted again without a wait
// from another thread, keeps its waiter: the one entry still wakes the
// session thread (it would otherwise block for ever on its event).
TEST_F(SessionTest, ARecordPostedAgainWithoutWaitStillWakesItsWaiter)
{
    int view = 0;
    waiting_session = nullptr;
    ASSERT_EQ(session_queue_async(wait_on_own_reply_worker, nullptr, named_reply, 95, &view, "w", 2), 0);
    ASSERT_TRUE(pump_until([] { return traced_has("posting"); }, 5000, false));
    Sleep(200); // the waited reply is queued; nothing runs it yet
    waiting_event = (HANDLE)waiting_session->waiter_event;
    ASSERT_NE(waiting_event, nullptr);
    session_post_reply(waiting_session, named_reply);
    const bool woke = pump_until([] { return traced_has("worker done"); }, 3000);
    if (!woke) SetEvent(waiting_event); // let the thread go so the test can end
    EXPECT_TRUE(woke);
    watchdog_run([] { ASSERT_TRUE(pump_until([] { return session_idle(); })); }, 20000,
                 "a waited reply posted again");
    EXPECT_EQ(traced(), (Lines{"posting", "reply w (not final)", "worker done", "reply w"}));
}

namespace {

void own_reply(Session* s, u32) { trace("own reply " + name_of(s)); }

// A session without a reply function of its own that shows itself once
// through an intermediate reply and waits for it (as the brush preview
// does); names starting with 'g' wait at the gate first.
void shows_itself_worker(Session* s)
{
    if (name_of(s)[0] == 'g') gate->pass();
    session_post_reply_wait(s, own_reply);
    trace("worker " + name_of(s) + " done");
}

int synchronous_steps;

} // namespace

// After a waited intermediate reply, a session without a reply function
// finishes without a wait: its final reply must not be run as a waited one.
// Run as one, it unlinked the session a second time from the queue it had
// already left (emptying the queue under the session behind it) and woke the
// session thread's event with nobody waiting, so that the thread's next
// waited reply went on before it ran; a waited synchronous session was then
// stepped again and queued as a reply once more while that reply was being
// run and freed, leaving a freed record on the reply queue.
TEST_F(SessionTest, AFinalReplyAfterAWaitedIntermediateOneIsNotRunAsWaited)
{
    Gate g;
    gate = &g;
    int view = 0;
    ASSERT_EQ(session_queue_async(shows_itself_worker, nullptr, nullptr, 96, &view, "a", 2), 0);
    ASSERT_EQ(session_queue_async(shows_itself_worker, nullptr, nullptr, 97, &view, "gb", 3), 0);
    // Runs a's intermediate reply and stops: a's final reply comes after.
    ASSERT_TRUE(pump_until([] { return traced_has("own reply a"); }));
    // b is taken and held at the head of the asynchronous queue, so a's
    // final reply is queued by now; it runs here.
    ASSERT_TRUE(g.wait_entered());
    session_drain_replies();
    EXPECT_TRUE(session_pending()); // b still runs
    g.open();
    // b's waited reply holds its worker until this thread runs it.
    EXPECT_FALSE(pump_until([] { return traced_has("worker gb done"); }, 300, false));
    ASSERT_TRUE(pump_until([] { return traced_has("worker gb done"); }));
    // A waited synchronous session after them is stepped once.
    synchronous_steps = 0;
    watchdog_run(
        [] {
            ASSERT_EQ(session_run_sync([](Session*) { synchronous_steps++; }, nullptr, nullptr, nullptr, nullptr), 0);
        },
        20000, "a synchronous session after unwaited final replies");
    EXPECT_EQ(synchronous_steps, 1);
    ASSERT_TRUE(pump_until([] { return session_idle(); }));
    EXPECT_EQ(traced(), (Lines{"own reply a", "worker a done", "own reply gb", "worker gb done"}));
}

namespace {

// A worker that shows itself through intermediate replies in the order its
// name gives ('w' waited, 'p' posted without wait), then says it is done.
void pattern_worker(Session* s)
{
    const std::string n = name_of(s);
    for (size_t i = n.find(':') + 1; i < n.size(); i++) {
        if (n[i] == 'w') session_post_reply_wait(s, own_reply);
        if (n[i] == 'p') session_post_reply(s, own_reply);
    }
    trace("worker " + n + " done");
}

void final_reply(Session* s, u32 flags)
{
    if (flags & REPLY_FINAL) trace("final " + name_of(s));
}

int sync_steps[6];

} // namespace

// Sessions with and without a reply function of their own, on the
// asynchronous and background queues, each showing itself through a run of
// intermediate replies (waited, not waited, and both in turn, the last one
// still queued or already run when the session finishes), with waited
// synchronous sessions queued among them: every synchronous session is
// stepped once, every final reply runs once, and the queues empty.
TEST_F(SessionTest, ManyIntermediateRepliesOfAnyKindLeaveEveryFinalReplyRunOnce)
{
    static const char* const names[] = {"a0:w",    "a1:p",  "a2:wp", "a3:pw",   "a4:wwww", "a5:pppp",
                                        "a6:wpwp", "b7:w",  "b8:pw", "b9:wpww", "a10:",    "b11:ppw"};
    int objects[12] = {};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "with reply functions" : "without reply functions");
        {
            std::lock_guard<std::mutex> g(trace_lock);
            trace_lines.clear();
        }
        for (int i = 0; i < 12; i++) {
            const char* n = names[i];
            SessionReplyFn reply = round ? final_reply : nullptr;
            if (n[0] == 'a')
                ASSERT_EQ(session_queue_async(pattern_worker, nullptr, reply, 96, &objects[i], n, strlen(n) + 1), 0);
            else
                ASSERT_EQ(session_queue_background(pattern_worker, nullptr, reply, 96, &objects[i], n, strlen(n) + 1), 0);
        }
        for (int k = 0; k < 6; k++) {
            sync_steps[k] = 0;
            static int which;
            which = k;
            watchdog_run(
                [] {
                    ASSERT_EQ(session_run_sync([](Session*) { sync_steps[which]++; }, nullptr, nullptr, nullptr, nullptr),
                              0);
                },
                20000, "a synchronous session among sessions that show themselves");
            EXPECT_EQ(sync_steps[k], 1) << k;
        }
        ASSERT_TRUE(pump_until([] { return session_idle(); }, 20000));
        session_drain_replies();
        for (const char* n : names) {
            const std::vector<std::string> lines = traced();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("worker ") + n + " done"), 1) << n;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("final ") + n), round) << n;
        }
    }
}

TEST_F(SessionTest, ShutdownRunsWhatWasQueuedThenRefusesAllButSynchronousWaits)
{
    ErrLogScratch& log = log_;
    int view = 0;
    Gate g;
    hold_thread(g);
    ASSERT_EQ(post_sync("s1"), 0);
    ASSERT_EQ(post_sync("s2"), 0);
    ASSERT_EQ(post_async("a1", 93, &view), 0);
    HANDLE opener = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            Sleep(50);
            ((Gate*)p)->open();
            return 0;
        },
        &g, 0, nullptr);
    session_system_shutdown();
    EXPECT_EQ(session_shutdown_state(), 2);
    // Everything queued before has run, replies included.
    EXPECT_EQ(traced(), (Lines{"run a1", "reply a1", "run s1", "reply s1", "run s2", "reply s2"}));
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);

    Session* slot = nullptr;
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"async", session_queue_async(named_worker, nullptr, nullptr, 93, &view, nullptr, 0)},
        {"background", session_queue_background(named_worker, nullptr, nullptr, 98, &view, nullptr, 0)},
        {"sync", session_queue_sync(named_worker, nullptr, nullptr, 0, nullptr, nullptr, 0)},
        {"drag", session_drag_begin(&slot, named_worker, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, -1) << c.what;
    }
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(last_app_error(log), "Asynchronous session prohibited.");
    EXPECT_EQ(session_run_sync([](Session*) { trace("after shutdown"); }, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(traced_has("after shutdown"));
}

TEST_F(SessionTest, ShutdownEndsADragStillRunning)
{
    Session* slot = nullptr;
    ASSERT_EQ(session_drag_begin(&slot, drag_worker, drag_end_fn, nullptr, named_reply, 0, nullptr, nullptr, 0,
                                 item(1)),
              0);
    session_system_shutdown(); // would wait behind the drag for ever
    EXPECT_TRUE(traced_has("end"));
    EXPECT_TRUE(traced_has("reply -"));
}

TEST_F(SessionTest, StopFreesTheSessionsItDoesNotRun)
{
    const size_t big = 40000;
    DA* da = mem_da_for_size(big);
    ASSERT_NE(da, nullptr);
    // One block held keeps the allocator's page alive, so the free count
    // goes down by one for every block still in use.
    void* anchor = mem_alloc(big);
    u64 free_before = mem_da_free_count(da);

    std::vector<char> payload(big, 'x');
    payload[0] = 'p'; // the named worker traces "run p..."
    payload[big - 1] = 0;
    int view = 0;
    Gate g;
    hold_thread(g);
    ASSERT_EQ(session_queue_sync(named_worker, nullptr, named_reply, 0, nullptr, payload.data(), big), 0);
    ASSERT_EQ(session_queue_async(named_worker, nullptr, named_reply, 93, &view, payload.data(), big), 0);
    ASSERT_EQ(session_queue_background(named_worker, nullptr, named_reply, 98, &view, payload.data(), big), 0);
    Session* slot = nullptr;
    ASSERT_EQ(session_drag_begin(&slot, drag_worker, nullptr, nullptr, nullptr, 0, nullptr, payload.data(), big,
                                 item(1)),
              0);
    EXPECT_EQ(mem_da_free_count(da), free_before - 4);
    HANDLE opener = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            Sleep(100);
            ((Gate*)p)->open();
            return 0;
        },
        &g, 0, nullptr);
    session_system_stop(); // the thread is held: none of the four is taken
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);
    for (const std::string& l : traced()) EXPECT_NE(l.rfind("run ", 0), 0u) << l;
    EXPECT_EQ(mem_da_free_count(da), free_before);
    mem_free(anchor);
}

TEST_F(SessionTest, IdlePassRepeatsWhileItHasWorkThenSleepsUntilWoken)
{
    static volatile LONG passes;
    static volatile LONG work_left;
    passes = 0;
    work_left = 3;
    session_set_idle_pass([] {
        InterlockedIncrement(&passes);
        if (work_left > 0) InterlockedDecrement(&work_left);
        return work_left == 0; // true: nothing is left
    });
    session_wake();
    DWORD start = GetTickCount();
    while (work_left > 0 && GetTickCount() - start < 5000) Sleep(1);
    EXPECT_EQ(work_left, 0);
    Sleep(100); // a wake already pending may give one more pass
    LONG settled = passes;
    EXPECT_GE(settled, 3);
    Sleep(200);
    EXPECT_EQ(passes, settled); // nothing left: it sleeps until woken
    session_wake();
    start = GetTickCount();
    while (passes == settled && GetTickCount() - start < 5000) Sleep(1);
    Sleep(100);
    EXPECT_EQ(passes, settled + 1);
    // An exception in the pass counts as finished.
    session_set_idle_pass([]() -> bool {
        InterlockedIncrement(&passes);
        err_abort();
    });
    LONG before = passes;
    session_wake();
    start = GetTickCount();
    while (passes == before && GetTickCount() - start < 5000) Sleep(1);
    Sleep(100);
    EXPECT_EQ(passes, before + 1);
    session_set_idle_pass(nullptr);
}
