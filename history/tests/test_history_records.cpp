// History records: the name tables and their lookup hashes, the step
// counters, the step hashes and the action order of a step.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/tests/quiet_log.h"
#include "history/history.h"

namespace {

// Pins down the numbers and names in the history tables and the behaviour of the small structures
// built around steps. A global test environment builds the tables once before the first test and
// frees them after the last, so every test here can look up names or create actions without its
// own setup. The table tests compare rows with literal values, while the record tests create a
// history, sessions and actions and check how their ids, order and limits come out. The hash and
// sort tests need no history: they link zeroed sessions held on the stack.
struct Tables : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(0, history_tables_init()); }
    void TearDown() override { history_tables_term(); }
};
::testing::Environment* const tables_env = ::testing::AddGlobalTestEnvironment(new Tables);

// Checks one table as a two-way mapping: row to name through the accessor, then name back to row
// through the lookup. A repeated name would fail twice, since a lookup can return only one of its
// two rows.
template <class Name> void expect_table(const char* what, i32 count, Name name, i32 (*find)(const char*))
{
    std::set<std::string> seen;
    for (i32 i = 0; i < count; i++) {
        std::string n(name(i));
        // A failed assert returns from this helper only, so the caller still goes on to the next
        // table.
        ASSERT_EQ(8u, n.size()) << what << " " << i;
        EXPECT_TRUE(seen.insert(n).second) << what << " name repeated: " << n;
        EXPECT_EQ(i, find(n.c_str())) << what << " " << n;
    }
}

TEST(HistoryTables, RowCountsNamesAndLookup)
{
    expect_table("session type", HISTORY_SESSION_TYPE_COUNT, [](i32 i) { return history_session_type_names[i]; },
                 history_session_type_find);
    expect_table("tool id", HISTORY_TOOL_ID_COUNT, [](i32 i) { return history_tool_id_names[i]; },
                 history_tool_id_find);
    expect_table("action type", HISTORY_ACTION_TYPE_COUNT, [](i32 i) { return history_action_types[i].name; },
                 history_action_type_find);
    // The counts are written out as numbers so that adding or removing a row fails here until the
    // change is made on purpose. They agree with the last rows checked in the next test: 91, 109
    // and 70, each plus one.
    EXPECT_EQ(92, HISTORY_SESSION_TYPE_COUNT);
    EXPECT_EQ(110, HISTORY_TOOL_ID_COUNT);
    EXPECT_EQ(71, HISTORY_ACTION_TYPE_COUNT);
    // Lookup hashes: 64, 64 and 32 buckets.
    EXPECT_EQ(6u, history_name_bucket_bits(0));
    // With 92 and 110 names in 64 buckets and 71 in 32, some names must share a bucket, so the
    // round trips above also cover collisions.
    EXPECT_EQ(6u, history_name_bucket_bits(1));
    EXPECT_EQ(5u, history_name_bucket_bits(2));
    // Names that are not in a table, including one that differs only in case.
    EXPECT_EQ(-1, history_session_type_find("BRUSH***"));
    // Eight characters long like the real names, so the length alone cannot be the reason for
    // refusing it.
    EXPECT_EQ(-1, history_action_type_find("brush**!"));
    EXPECT_EQ(-1, history_tool_id_find("        "));
}

TEST(HistoryTables, RowsOtherPartsRelyOn)
{
    // Each row carries its own lookup function, which lets one list mix the three tables. A row
    // inserted in the middle of a table shifts all later ones: one added before laymove* would
    // move it from 17 to 18 and fail here.
    struct Row { const char* name; i32 index; i32 (*find)(const char*); };
    const Row rows[] = {
        {"********", 0, history_session_type_find}, {"brush***", 1, history_session_type_find},
        {"laymove*", 17, history_session_type_find}, {"rgbrush*", 64, history_session_type_find},
        {"mansave*", 87, history_session_type_find}, {"rcvthumb", 91, history_session_type_find},
        {"matsh***", 88, history_tool_id_find},       {"plotcp**", 90, history_tool_id_find},
        {"newcv***", 100, history_tool_id_find},      {"nev2****", 101, history_tool_id_find},
        {"unkext**", 109, history_tool_id_find},      {"flotmprm", 59, history_action_type_find},
        {"cvsave**", 7, history_action_type_find},    {"plotend*", 70, history_action_type_find},
    };
    for (const Row& r : rows) EXPECT_EQ(r.index, r.find(r.name)) << r.name;
}

TEST(HistoryTables, ActionTypeStampBitsCapacitiesAndFieldTables)
{
    // A null last_key means that the type has no field table at all, as for types 0 and 59.
    struct Row { u32 type; u8 stamp; u32 capacity; const char* last_key; };
    const Row rows[] = {
        {0, 0, 0, nullptr},          {1, 2, 0, "redolastpt"},  {5, 0, 0, "redolastpt"}, {2, 2, 0, "coltype"},
        {3, 3, 0, "newfrgsiz"},      {4, 2, 8192, "floid"},    {6, 0, 8192, "effcolkey"}, {7, 0, 0, "effcolkey"},
        {13, 0, 256, "visible"},     {15, 0, 1024, "cnt"},     {17, 0, 8192, "cnt"},      {23, 0, 8192, "maskf"},
        {24, 1, 256, "symmf"},       {26, 2, 0, "vertf"},      {29, 2, 0, "epos"},        {31, 2, 256, "laysel"},
        {33, 1, 0, "bhtang"},        {34, 1, 256, "inktex"},   {47, 2, 256, "curf"},      {49, 2, 256, "laysel"},
        {51, 2, 0, "laytype"},       {52, 2, 0, "rulvisf"},    {56, 0, 0, "dstid"},       {59, 0, 0, nullptr},
        {60, 2, 8192, "laysel"},     {68, 2, 8192, "tarid"},   {69, 2, 0, "tarid"},       {70, 2, 0, "tarid"},
    };
    for (const Row& r : rows) {
        const HistoryActionType& t = history_action_types[r.type];
        EXPECT_EQ(r.stamp, t.stamp_bits) << t.name;
        EXPECT_EQ(r.capacity, t.payload_capacity) << t.name;
        if (!r.last_key) {
            EXPECT_EQ(nullptr, t.fields) << t.name;
            continue;
        }
        ASSERT_NE(nullptr, t.fields) << t.name;
        // Looks one entry ahead so as to stop on the last real field and not on the end marker.
        // This relies on a table that is not null having at least one field before its marker.
        const RecordSchema* e = t.fields;
        while (e[1].kind != SCHEMA_END) e++;
        EXPECT_STREQ(r.last_key, e->key) << t.name;
    }
    // Every field of every table lies inside the action record.
    for (const HistoryActionType& t : history_action_types)
        for (const RecordSchema* e = t.fields; e && e->kind != SCHEMA_END; e++)
            EXPECT_LE(e->offset + e->size, sizeof(HistoryAction)) << t.name << " " << e->key;
}

TEST(HistoryRecords, StepIdsOfANewHistoryAndTheirLimits)
{
    CanvasHistory* h = history_create(true);
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, h->done_event);
    HistorySession* first = history_session_create(h, HST_MANSAVE);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, first->step_id);
    EXPECT_EQ(0u, first->parent_id);
    EXPECT_EQ(0, first->sequence);
    EXPECT_EQ(1, first->refcount);
    EXPECT_EQ(HISTORY_MSG_FILE_FAILED, first->msg_failed);
    EXPECT_EQ(HISTORY_MSG_FILE_FATAL, first->msg_fatal);
    // Creating a session does not put it in the list. It has to be appended before the next
    // create, which takes its parent id from there.
    StepList::append(&h->steps, first);
    // A new session takes the history's sequence value as it stands: 0 for the first, 5 for the
    // second.
    h->sequence = 5;

    HistorySession* second = history_session_create(h, HST_BRUSH);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2u, second->step_id);
    EXPECT_EQ(1u, second->parent_id); // the last step
    EXPECT_EQ(5, second->sequence);
    StepList::append(&h->steps, second);

    // Undo targets: the last step; the step before the redo cursor; none when
    // every step is undone.
    EXPECT_EQ(second, history_undo_target(h));
    // The redo cursor names the earliest undone step, so it is itself the redo target and the step
    // before it is the undo target.
    h->redo_cursor = second;
    EXPECT_EQ(first, history_undo_target(h));
    EXPECT_EQ(second, history_redo_target(h));
    h->redo_cursor = first;
    EXPECT_EQ(nullptr, history_undo_target(h));
    // Nothing kept: the parent is the base id.
    h->base_step_id = 40;
    HistorySession* third = history_session_create(h, HST_BRUSH);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(40u, third->parent_id);
    history_session_destroy(third);
    // Back to nothing undone, so that the cursor does not point at a step freed at the end of the
    // test.
    h->redo_cursor = nullptr;

    // The sequence counter refuses at its limit (unsigned compare) and not
    // before; a refusal leaves the id counter as it was.
    u64 last = h->last_step_id;
    h->sequence = (i64)(HISTORY_SEQUENCE_LIMIT - 1);
    HistorySession* below = history_session_create(h, HST_BRUSH);
    EXPECT_NE(nullptr, below);
    history_session_destroy(below);
    // Read again because the successful create just above took an id; the refusals below are
    // measured from here.
    last = h->last_step_id;
    // The last value becomes -1 when cast to i64. A signed compare would find it below the limit
    // and let it through.
    for (u64 seq : {HISTORY_SEQUENCE_LIMIT, HISTORY_SEQUENCE_LIMIT + 1, ~0ull}) {
        h->sequence = (i64)seq;
        EXPECT_EQ(nullptr, history_session_create(h, HST_BRUSH)) << seq;
        EXPECT_EQ(last, h->last_step_id);
    }
    // A step id that would be negative is refused.
    h->sequence = 0;
    // The largest positive signed 64-bit value: the next id would be 0x8000000000000000, which is
    // negative when read as signed.
    h->last_step_id = 0x7fffffffffffffffull;
    EXPECT_EQ(nullptr, history_session_create(h, HST_BRUSH));
    EXPECT_EQ(0x7fffffffffffffffull, h->last_step_id);

    while (HistorySession* s = (HistorySession*)h->steps.first) {
        // Unlinked before it is destroyed, so the list head never refers to a freed session and
        // the loop moves on to the next one.
        StepList::remove(&h->steps, s);
        history_session_destroy(s);
    }
    history_free(h);
}

TEST(HistoryRecords, ActionsWithPayloadsAndTheLastThatStaysLast)
{
    CanvasHistory* h = history_create(false);
    HistorySession* s = history_session_create(h, HST_BRUSH);
    ASSERT_NE(nullptr, s);
    // The type's payload capacity in the action table decides whether a payload is made: 8192 and
    // 256 give one, 0 leaves the pointer null.
    HistoryAction* a = history_action_create(HAT_LAYUATTR);
    HistoryAction* guard = history_action_create(HAT_LAYNEW);
    HistoryAction* b = history_action_create(HAT_PAINT);
    ASSERT_TRUE(a && guard && b);
    EXPECT_NE(nullptr, a->payload);       // 8192
    EXPECT_NE(nullptr, guard->payload);   // 256
    EXPECT_EQ(nullptr, b->payload);       // none
    EXPECT_EQ(8192u, a->payload_capacity);
    // Valid types run from 0 to the count minus one, so the count itself is the first one refused.
    EXPECT_EQ(nullptr, history_action_create(HISTORY_ACTION_TYPE_COUNT));

    history_session_add_action(s, a);
    guard->stays_last = 1;
    history_session_add_action(s, guard);
    // The order is now a, b, guard: an action added while the last one has stays_last set is put
    // just in front of it.
    history_session_add_action(s, b); // goes before the guard
    EXPECT_EQ(a, s->actions.first);
    EXPECT_EQ(b, a->next);
    EXPECT_EQ(guard, s->actions.last);
    // The flag is read at each add, so clearing it makes the next action go to the end: a, b,
    // guard, c.
    guard->stays_last = 0;
    HistoryAction* c = history_action_create(HAT_PAINT);
    history_session_add_action(s, c); // appended again
    EXPECT_EQ(c, s->actions.last);
    EXPECT_EQ(4, s->actions.count);
    // Both b and c are paint actions; the search returns the earlier one.
    EXPECT_EQ(b, history_find_action(s, HAT_PAINT));
    EXPECT_EQ(nullptr, history_find_action(s, HAT_BRUSH));

    EXPECT_EQ(0, history_session_set_name(s, L"Brush"));
    EXPECT_STREQ(L"Brush", s->name);
    EXPECT_EQ(0, history_session_set_name(s, nullptr));
    EXPECT_EQ(nullptr, s->name);
    // The added actions belong to the session by now, so the test does not destroy them one by
    // one.
    history_session_destroy(s);
    history_free(h);
}

TEST(StepHash, BucketCountsKeysAndDuplicates)
{
    // The bucket count is half the request rounded up to a power of two, kept between 8 and
    // 0x20000. So 17 gives 8.5 and then 16, 1000 gives 500 and then 512, and 0x100000 is cut to
    // 0x20000.
    struct Size { u32 request, buckets; };
    for (Size z : {Size{0, 8}, Size{16, 8}, Size{17, 16}, Size{64, 32}, Size{128, 64}, Size{1000, 512},
                   Size{0x40000, 0x20000}, Size{0x100000, 0x20000}}) {
        StepHash hash{};
        ASSERT_EQ(0, step_hash_init(&hash, z.request));
        EXPECT_EQ(z.buckets, 1u << hash.bits) << z.request;
        step_hash_free(&hash);
    }

    StepHash ids{}, stamps{};
    ASSERT_EQ(0, step_hash_init(&ids, 16));
    ASSERT_EQ(0, step_hash_init(&stamps, 16));
    // Forty steps in a hash of 8 buckets make five per bucket on average, so finding and removing
    // have to work within shared buckets. The requested size is no limit on how many steps fit.
    HistorySession steps[40] = {};
    for (u32 i = 0; i < 40; i++) {
        steps[i].step_id = 1000 + i * 7;
        steps[i].parent_id = i % 3; // the layer id of a "p" or "c" step
        ASSERT_EQ(0, step_hash_insert(&ids, &steps[i]));
    }
    // Another session with the id of steps[5], 1035. It is refused, and the loop after it shows
    // that the first holder is still the one found.
    HistorySession dup{};
    dup.step_id = steps[5].step_id;
    EXPECT_EQ(-1, step_hash_insert(&ids, &dup));
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(&steps[i], step_hash_find(&ids, steps[i].step_id));
    EXPECT_EQ(nullptr, step_hash_find(&ids, 999));
    EXPECT_EQ(&steps[3], step_hash_remove(&ids, steps[3].step_id));
    EXPECT_EQ(nullptr, step_hash_find(&ids, steps[3].step_id));
    // Taking out one step must leave the others reachable, including those that share its bucket.
    EXPECT_EQ(&steps[4], step_hash_find(&ids, steps[4].step_id));

    // The same stamp under two layer ids is two keys.
    HistorySession p1{}, p2{}, p3{};
    p1.step_id = p2.step_id = p3.step_id = 77;
    p1.parent_id = 10;
    p2.parent_id = 11;
    p3.parent_id = 10;
    EXPECT_EQ(0, step_hash_insert_stamp(&stamps, &p1));
    EXPECT_EQ(0, step_hash_insert_stamp(&stamps, &p2));
    // p3 repeats both parts of p1's key, stamp 77 and layer id 10, so it is refused, while p2
    // differs in the layer id and was accepted.
    EXPECT_EQ(-1, step_hash_insert_stamp(&stamps, &p3));
    EXPECT_EQ(&p2, step_hash_find_stamp(&stamps, 77, 11));
    EXPECT_EQ(nullptr, step_hash_find_stamp(&stamps, 78, 10));
    EXPECT_EQ(&p1, step_hash_remove_stamp(&stamps, 77, 10));
    EXPECT_EQ(nullptr, step_hash_find_stamp(&stamps, 77, 10));
    // Steps are still in both hashes here. They live on the stack, so freeing a hash must not free
    // what it refers to.
    step_hash_free(&ids);
    step_hash_free(&stamps);
}

TEST(HistoryRecords, RestoreListsSortByStepIdKeepingEqualOrder)
{
    HistorySession s[6] = {};
    const u64 ids[6] = {9, 3, 7, 3, 1, 9};
    ListHead list{};
    for (int i = 0; i < 6; i++) {
        s[i].step_id = ids[i];
        StepScanList::append(&list, &s[i]);
    }
    history_scan_sort(&list);
    // In sorted order the ids are 1, 3, 3, 7, 9, 9. The two 3s keep their order, index 1 before 3,
    // and so do the two 9s, index 0 before 5.
    const HistorySession* want[6] = {&s[4], &s[1], &s[3], &s[2], &s[0], &s[5]};
    int i = 0;
    for (HistorySession* x = (HistorySession*)list.first; x; x = x->scan_next, i++) {
        // Stops before want is read out of range if the sort left the list too long or linked in a
        // circle.
        ASSERT_LT(i, 6);
        EXPECT_EQ(want[i], x) << i;
        // The backward links and the list's last pointer have to be right as well, not only the
        // forward chain.
        EXPECT_EQ(i ? want[i - 1] : nullptr, x->scan_prev);
    }
    EXPECT_EQ(6, i);
    EXPECT_EQ(&s[5], list.last);
}

} // namespace
