// A settings archive of its own in a scratch folder, open as the program's.
#pragma once

#include <gtest/gtest.h>

#include "app/settings.h"
#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"

#include <string>

namespace {

struct ArchiveFixture : ::testing::Test {
    ScratchDir dir;
    std::wstring path;

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        path = dir.file(L"settings2.vmq");
        open_archive();
    }
    void TearDown() override
    {
        if (settings_archive) vfs_close(&settings_archive);
        propset_free(&app_settings_set);
    }
    void open_archive()
    {
        ASSERT_EQ(vfs_open(&settings_archive, OPEN_ALWAYS, 0, VFS_WRITABLE | VFS_LOG, 4, 128, path.c_str()), 0u);
    }
    // Commits and closes, then opens again (what a second run sees).
    void reopen()
    {
        ASSERT_EQ(vfs_commit(settings_archive), 0u);
        vfs_close(&settings_archive);
        open_archive();
    }
    // A raw record of the archive.
    void put(const char* name, const std::string& bytes)
    {
        Fcb* f = nullptr;
        ASSERT_EQ(vfs_file_open(settings_archive, &f, CREATE_ALWAYS, 1, name), 0u);
        if (!bytes.empty()) {
            ASSERT_EQ(vfs_file_write(f, bytes.data(), (i32)bytes.size()), 0u);
        }
        ASSERT_EQ(vfs_file_close(&f), 0u);
    }
    std::string get(const char* name)
    {
        Fcb* f = nullptr;
        if (vfs_file_open(settings_archive, &f, OPEN_EXISTING, 0, name)) return "<none>";
        std::string s(f->size, '\0');
        if (!s.empty()) {
            EXPECT_EQ(vfs_file_read(f, &s[0], (i32)s.size()), 0u);
        }
        vfs_file_close(&f);
        return s;
    }
};

} // namespace
