// The whole start before the main window, on an archive prepared by an
// earlier run: what it reads reaches the engines that use it (the history
// store's root and settings, the session thread's worker binding), and the
// stored values are clamped on the way.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/settings.h"
#include "app/tests/program_fixture.h"
#include "document/session.h"
#include "fileviewer/fileviewer.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/workerscratch.h"
#include "history/docstore.h"
#include "history/store.h"

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> boxes;
int __stdcall record_box(HWND__*, const wchar_t* text, const wchar_t*, u32)
{
    boxes.push_back(text ? text : L"");
    return IDOK;
}

class AppInitRun : public ::testing::Test {
protected:
    ErrLogScratch log;
    ScratchDir data;
    ErrMessageBoxFn saved_box = nullptr;
    void SetUp() override
    {
        program_framework_start(data.path());
        if (HasFatalFailure()) return;
        saved_box = err_message_box;
        err_message_box = record_box;
        boxes.clear();
    }
    void TearDown() override
    {
        err_message_box = saved_box;
        program_framework_stop();
    }
    // An archive as an earlier run left it: "/usrloc" naming a scratch
    // location and "/nev" holding the text given.
    void prepare_archive(const std::wstring& location, const std::string& nev)
    {
        std::wstring settings = data.path() + L"\\settings";
        ASSERT_TRUE(CreateDirectoryW(settings.c_str(), nullptr));
        ASSERT_EQ(settings_archive_open(settings.c_str()), 0);
        wcscpy(app_usrloc.curusrloc, location.c_str());
        wcscpy(app_usrloc.newusrloc, location.c_str());
        usrloc_write(false);
        Fcb* f = nullptr;
        ASSERT_EQ(vfs_file_open(settings_archive, &f, CREATE_ALWAYS, 1, "/nev"), 0u);
        ASSERT_EQ(vfs_file_write(f, nev.data(), (i32)nev.size()), 0u);
        ASSERT_EQ(vfs_file_close(&f), 0u);
        app_settings_save(); // not loaded: commits and closes only
        ASSERT_EQ(settings_archive, nullptr);
    }
    // What the program's shutdown does with what the start began.
    static void stop_everything()
    {
        session_system_shutdown();
        app_settings_save();
        thumb_service_shutdown();
        session_system_stop();
        job_pool_stop();
        worker_scratch_exit();
        if (app_memstream) memstream_destroy(&app_memstream);
        app_state.modules_started = 0;
        app_state.settings_loaded = 0;
    }
};

TEST_F(AppInitRun, StoredValuesReachTheEnginesThatReadThem)
{
    struct Case {
        const char* nev;
        i32 keepper;
        u32 affinity;
        i32 tabflt;
    } cases[] = {
        {"keepper=I:1\ncpuassign=I:1\n", 1, 1, 4},
        {"keepper=I:5\ncpuassign=I:0\ntabflt=I:200\n", 5, 0, 135},
        {"keepper=I:30\ncpuassign=I:2\nnumcores=I:1\ntabflt=I:0\n", 30, 2, 1},
        {"cpuassign=I:5\n", 72, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nev);
        ScratchDir location;
        std::string text = c.nev;
        prepare_archive(location.path(), text);
        // Values the engines hold before the start, none of them the stored ones.
        HistorySettings before = {0, 0, 999};
        history_set_settings(&before);
        session_worker_affinity = 7;
        history_store_set_root(L"C:\\nowhere");
        ASSERT_EQ(app_init_settings(), 0);
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : std::string(boxes[0].begin(), boxes[0].end()));
        EXPECT_EQ(history_settings()->keepper, c.keepper);
        EXPECT_EQ(session_worker_affinity, c.affinity);
        EXPECT_EQ(app_settings.tabflt, c.tabflt);
        if (c.affinity == 2) {
            EXPECT_EQ(job_worker_count(), 1u) << "numcores applied";
        }
        EXPECT_EQ(std::wstring(history_store_root()), location.path() + L"\\hisdata");
        EXPECT_EQ(std::wstring(store_thumbcache_folder), location.path() + L"\\thumbcache");
        // Every user data folder the start makes stands (the font sets and
        // shapes are made by their owners), and a second call does nothing.
        for (u32 i = 0; i < UF_COUNT; i++) {
            if (i != UF_FONTSET && i != UF_SHAPE) {
                EXPECT_EQ(folder_check(user_folders[i]), 0u) << i;
            }
        }
        EXPECT_EQ(app_init_settings(), 0);
        stop_everything();
        job_set_worker_count(JOB_AFFINITY_IDEAL, 0);
        ScratchDir::remove_tree(data.path());
        CreateDirectoryW(data.path().c_str(), nullptr);
    }
}

} // namespace
