// A kept history in a scratch store whose steps are the test steps of
// histtest_build_step (a brush action with random tiles on both sides, a
// payload, a canvas save's bits, ...), numbered as one line of steps. The
// builders keep the tile blocks the snapshots point at; the same seed builds
// an identical reference step to compare a reloaded one with.
#pragma once

#include <memory>
#include <vector>

#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tests/support/histtest.h"

struct StoreTestHistory {
    HistTestStore store;
    CanvasHistory* h = history_create(true);
    std::vector<std::unique_ptr<HistTestStep>> builders;
    std::vector<HistorySession*> steps;
    std::vector<u64> seeds;
    std::vector<std::pair<i32, i32>> sizes;

    StoreTestHistory()
    {
        for (int i = 0; i < 16; i++) h->uuid[i] = (u8)(0x30 + i);
        wcscpy(h->folder, store.folder.c_str());
        h->disk_history = h->keep_history = 1;
        h->disk_started = 1;
        h->info_written = 1;
        h->memory_budget = 1ll << 40;
        h->last_step_id = 100;
    }

    // A closed step, appended to the history's steps.
    HistorySession* add(u64 seed, i32 w = 3, i32 ht = 2)
    {
        auto b = std::make_unique<HistTestStep>();
        histtest_build_step(*b, store, seed, w, ht);
        HistorySession* s = b->step;
        b->step = nullptr;
        s->history = h;
        s->step_id = ++h->last_step_id;
        HistorySession* last = (HistorySession*)h->steps.last;
        s->parent_id = last ? last->step_id : h->base_step_id;
        s->sequence = h->sequence++;
        s->loaded = 1;
        s->unqueued = 1;
        s->mergeable = 1;
        history_session_seal(s); // closed: its payload sizes count

        StepList::append(&h->steps, s);
        builders.push_back(std::move(b));
        steps.push_back(s);
        seeds.push_back(seed);
        sizes.push_back({w, ht});
        return s;
    }

    // The same step built again, for comparisons.
    std::unique_ptr<HistTestStep> reference(size_t i) const
    {
        auto b = std::make_unique<HistTestStep>();
        histtest_build_step(*b, store, seeds[i], sizes[i].first, sizes[i].second);
        b->step->data_size = steps[i]->data_size;
        return b;
    }

    // Every step written (without a thread when none runs).
    void write_all()
    {
        history_queue_unwritten_history(h);
        history_flush_history(h);
    }

    ~StoreTestHistory()
    {
        history_flush_and_close(h, true);
        history_close_info(h);
        history_free(h);
    }
};

// Writer fields back to their start (as after a crash that lost the file).
inline void storetest_reset_writer(HistorySession* s)
{
    s->write_state = 0;
    s->bytes_written = 0;
    s->stream_offset = 0;
    s->write_cursor = nullptr;
    s->data_size = 0;
    s->file_complete = 0;
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        a->write_state = 0;
        a->payload_written = 0;
        a->tile_row = 0;
        a->tile_bytes = a->tile_bytes_written = 0;
        a->file_pos = 0;
    }
}
