// The settings records: "/nev" with its defaults, clamps and unknown keys,
// the raw records, the save at exit and its writes under failing disks.
#include "app/app.h"
#include "app/appinit.h"
#include "app/settings.h"
#include "foundation/fileos.h"

#include "settings_fixture.h"

#include <cmath>
#include <cstring>

namespace {

// Checks the settings code by passing records through an archive and comparing the results with
// known values. The read tests put text in "/nev", fill an AppSettings with defaults, read the
// record over it and, where ranges matter, clamp it afterwards. The save tests fill the globals
// app_settings, app_placements and app_new_canvas, set app_state.settings_loaded and call
// app_settings_save. That call closes settings_archive, so the archive has to be opened again
// before a stored record can be looked at. The last test repeats the save while the file layer is
// armed to fail.
struct SettingsRecords : ArchiveFixture {};

// The structure starts uninitialised, so the values a test sees come from app_settings_defaults
// alone. The default of 8 processors gives numcores 3 x 8 / 4 = 6.
AppSettings defaults(u32 processors = 8)
{
    AppSettings s;
    app_settings_defaults(&s, processors);
    return s;
}

TEST_F(SettingsRecords, DefaultsOfTheMainRecord)
{
    AppSettings s = defaults(8);
    EXPECT_EQ(s.tstime, 250);
    EXPECT_EQ(s.keepper, 72);
    EXPECT_EQ(s.zmode, 1);
    EXPECT_EQ(s.jpeg_quality, 90);
    EXPECT_EQ(s.numcores, 6);
    EXPECT_EQ(s.cpuassign, 1);
    EXPECT_EQ(s.tabflt, 4);
    EXPECT_EQ(s.igvkftime, 300);
    EXPECT_EQ(s.savendwait, 200);
    EXPECT_FLOAT_EQ(s.freqht_colcircle, 166.0f);
    EXPECT_FLOAT_EQ(s.bghsl_l, 1.0f);
    EXPECT_STREQ(s.swatname, L"Swatches1");
    EXPECT_STREQ(s.spadname, L"ScratchPad1");
    EXPECT_EQ(s.fshift_ignsnap, 0);
    // numcores = max(1, 3 x processors / 4).
    for (auto [processors, cores] : {std::pair{1u, 1}, {2u, 1}, {3u, 2}, {4u, 3}, {16u, 12}})
        EXPECT_EQ(defaults(processors).numcores, cores) << processors;
}

TEST_F(SettingsRecords, SchemaListsEveryKeyOnceInsideTheRecord)
{
    u32 n = 0;
    // The table ends at an entry whose kind is zero, so the loop needs no separate length.
    for (const SchemaEntry* e = app_settings_schema; e->kind; e++, n++) {
        // The size of a text entry counts wide characters of two bytes, so it is doubled to get
        // the bytes the field takes in the record.
        EXPECT_LE(e->offset + (e->kind == SCHEMA_WSTR ? 2u * e->size : e->size), sizeof(AppSettings)) << e->key;
        for (const SchemaEntry* f = e + 1; f->kind; f++) EXPECT_STRNE(e->key, f->key);
    }
    // A key added to the schema changes this count, and one added at the end also moves the last
    // index below.
    EXPECT_EQ(n, 160u);
    EXPECT_STREQ(app_settings_schema[0].key, "freqwd_panelA");
    EXPECT_STREQ(app_settings_schema[159].key, "fshift_ignsnap");
}

TEST_F(SettingsRecords, AMissingKeyKeepsItsDefaultAndAnUnknownKeySurvivesTheSave)
{
    put("/nev", "tstime=I:400\nzzz=I:5\nswatname=U:Mine\n");
    // The defaults must be in place before the read, because a key missing from the record leaves
    // its field as it is.
    app_settings = defaults();
    // The returned set is kept in app_settings_set instead of being freed: zzz has no field in
    // AppSettings that could carry it to the save.
    app_settings_set = settings_record_read(app_settings_schema, &app_settings, "/nev");
    ASSERT_NE(app_settings_set, nullptr);
    EXPECT_EQ(app_settings.tstime, 400);
    EXPECT_EQ(app_settings.keepper, 72); // not in the record
    EXPECT_STREQ(app_settings.swatname, L"Mine");
    app_settings.keepper = 1;
    // Without this flag the save would write nothing. The save clears it again, so a test sets it
    // before each save that should write.
    app_state.settings_loaded = 1;
    app_settings_save();
    EXPECT_EQ(settings_archive, nullptr);
    EXPECT_EQ(app_state.settings_loaded, 0);
    open_archive();
    std::string text = get("/nev");
    EXPECT_NE(text.find("zzz=I:5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("keepper=I:1\n"), std::string::npos);
    AppSettings back = defaults();
    PropertySet* set = settings_record_read(app_settings_schema, &back, "/nev");
    ASSERT_NE(set, nullptr);
    propset_free(&set);
    EXPECT_EQ(back.keepper, 1);
    EXPECT_EQ(back.tstime, 400);
    // The comparison covers raw bytes, including those after the end of a text, so both structures
    // must start from the same defaults.
    EXPECT_EQ(memcmp(&back, &app_settings, sizeof back), 0) << "every key reads back as written";
}

TEST_F(SettingsRecords, SaveWritesOnlyWhileLoadedButAlwaysCloses)
{
    app_settings = defaults();
    app_state.settings_loaded = 0;
    app_settings_save();
    EXPECT_EQ(settings_archive, nullptr);
    open_archive();
    EXPECT_EQ(get("/nev"), "<none>");
    EXPECT_EQ(get("/cmbgc"), "<none>");
}

TEST_F(SettingsRecords, PlacementsOfLengthZeroAreNotWritten)
{
    // Zeroing the table gives each placement length 0, so only the two filled in below may reach
    // the archive.
    memset(app_placements, 0, sizeof app_placements);
    app_placements[PLACE_FRAME].length = sizeof(WINDOWPLACEMENT);
    app_placements[PLACE_FRAME].showCmd = SW_SHOWNORMAL;
    app_placements[PLACE_FRAME].rcNormalPosition = {10, 20, 610, 420};
    app_placements[PLACE_OPTION].length = sizeof(WINDOWPLACEMENT);
    app_placements[PLACE_OPTION].rcNormalPosition = {1, 2, 3, 4};
    new_canvas_defaults(&app_new_canvas);
    app_settings = defaults();
    app_state.settings_loaded = 1;
    app_settings_save();
    open_archive();
    for (u32 i = 0; i < PLACE_COUNT; i++) {
        bool stored = i == PLACE_FRAME || i == PLACE_OPTION;
        EXPECT_EQ(get(app_placement_names[i]) != "<none>", stored) << app_placement_names[i];
    }
    WINDOWPLACEMENT back = {};
    ASSERT_EQ(placement_read(&back, "%s", app_placement_names[PLACE_FRAME]), 0u);
    EXPECT_EQ(back.rcNormalPosition.right, 610);
    EXPECT_EQ(back.showCmd, (UINT)SW_SHOWNORMAL);
    // The new-canvas record: mode bytes 00 01 00 00, 512 x 512, 72 dpi, grey.
    std::string cmbgc = get("/cmbgc");
    ASSERT_EQ(cmbgc.size(), 20u);
    // The explicit length 4 is needed because a string built from the bare literal would stop at
    // its first zero byte.
    EXPECT_EQ(cmbgc.substr(0, 4), std::string("\0\1\0\0", 4));
    NewCanvasSettings nc;
    memcpy(&nc, cmbgc.data(), 20);
    EXPECT_EQ(nc.format.width, 512);
    EXPECT_EQ(nc.format.height, 512);
    // 72 dpi as dots per centimetre in 16.16 fixed point: 72 / 2.54 x 65536 = 1857713.4, cut to a
    // whole number.
    EXPECT_EQ(nc.format.resolution, 1857713u);
    EXPECT_EQ(nc.background_color, 0xFF808080u);
}

TEST_F(SettingsRecords, BlobsReadExactlyTheirSize)
{
    u8 mixer[128];
    for (u32 i = 0; i < 128; i++) mixer[i] = (u8)(i * 7);
    ASSERT_EQ(settings_blob_write(mixer, 128, "/colmixer"), 0u);
    u8 back[128] = {};
    ASSERT_EQ(settings_blob_read(back, 128, "/colmixer"), 0u);
    EXPECT_EQ(memcmp(back, mixer, 128), 0);
    // A shorter or longer record is refused and leaves the buffer alone.
    for (size_t n : {size_t(0), size_t(127), size_t(129)}) {
        put("/colmixer", std::string(n, 'x'));
        // The fill byte 0x5A differs from the 'x' in the record, so a refused read that still
        // copied its first byte would show.
        memset(back, 0x5A, sizeof back);
        EXPECT_NE(settings_blob_read(back, 128, "/colmixer"), 0u) << n;
        EXPECT_EQ(back[0], 0x5A);
    }
    // Without an archive nothing is read or written.
    vfs_close(&settings_archive);
    EXPECT_NE(settings_blob_write(mixer, 128, "/colmixer"), 0u);
    EXPECT_EQ(settings_record_read(app_settings_schema, &app_settings, "/nev"), nullptr);
}

// Stored values outside their ranges are brought inside at start.
TEST_F(SettingsRecords, StoredValuesAreClamped)
{
    // tabflt has two separate ranges, 1 to 16 and 129 to 135. So 17 falls back to 16, 128 goes up
    // to 129, and 130 stays as it is.
    struct Case {
        const char* text;
        i32 AppSettings::*field;
        i32 expected;
    } ints[] = {
        {"tabflt=I:0\n", &AppSettings::tabflt, 1},       {"tabflt=I:17\n", &AppSettings::tabflt, 16},
        {"tabflt=I:128\n", &AppSettings::tabflt, 129},   {"tabflt=I:200\n", &AppSettings::tabflt, 135},
        {"tabflt=I:-5\n", &AppSettings::tabflt, 1},      {"tabflt=I:130\n", &AppSettings::tabflt, 130},
        {"tstime=I:9000\n", &AppSettings::tstime, 5000}, {"igvkftime=I:5001\n", &AppSettings::igvkftime, 5000},
        {"savendwait=I:70000\n", &AppSettings::savendwait, 5000},
    };
    for (const Case& c : ints) {
        put("/nev", c.text);
        AppSettings s = defaults();
        PropertySet* set = settings_record_read(app_settings_schema, &s, "/nev");
        ASSERT_NE(set, nullptr) << c.text;
        propset_free(&set);
        app_settings_clamp(&s);
        EXPECT_EQ(s.*(c.field), c.expected) << c.text;
    }
    // Floats are stored as their bit patterns: 0.5, 7, 0, -1, 2, -0.5.
    put("/nev", "fghsl_a=F:1056964608\nfghsl_h=F:1088421888\nbghsl_a=F:0\nbghsl_h=F:3212836864\n"
                "fghsl_s=F:1073741824\nbghsl_l=F:3204448256\ncpuassign=I:5\n");
    AppSettings s = defaults();
    PropertySet* set = settings_record_read(app_settings_schema, &s, "/nev");
    ASSERT_NE(set, nullptr);
    propset_free(&set);
    app_settings_clamp(&s);
    // Alpha ends up as either 0 or 1, so 0.5 becomes 1 instead of being kept as a value between
    // them.
    EXPECT_EQ(s.fghsl_a, 1.0f);
    EXPECT_EQ(s.fghsl_h, 6.0f);
    EXPECT_EQ(s.bghsl_a, 0.0f);
    EXPECT_EQ(s.bghsl_h, 0.0f);
    EXPECT_EQ(s.fghsl_s, 1.0f);
    EXPECT_EQ(s.bghsl_l, 0.0f);
    EXPECT_EQ(app_worker_assignment(&s), 1u);
    EXPECT_EQ(s.cpuassign, 1);
    // Not-a-number colours: alpha 1, the others 0.
    s = defaults();
    // Comparisons with not-a-number are false, so a clamp made only of "below" and "above" tests
    // would let these values through.
    s.fghsl_a = s.fghsl_h = s.fghsl_l = NAN;
    app_settings_clamp(&s);
    EXPECT_EQ(s.fghsl_a, 1.0f);
    EXPECT_EQ(s.fghsl_h, 0.0f);
    EXPECT_EQ(s.fghsl_l, 0.0f);
    s.cpuassign = 0;
    EXPECT_EQ(app_worker_assignment(&s), 0u);
}

// Every write of the save goes through the file layer: a disk that fails at
// any write leaves the archive as it was before the save or as after it,
// never broken, and the program goes on.
TEST_F(SettingsRecords, ASaveThatFailsAtAnyWriteLosesNothing)
{
    app_settings = defaults();
    app_settings.keepper = 48;
    app_state.settings_loaded = 1;
    new_canvas_defaults(&app_new_canvas);
    // This first save puts a complete record in the archive, so the counted save below replaces
    // existing data as the failing ones do.
    app_settings_save();
    open_archive();
    u32 writes = 0;
    {
        // The fault is set for write 1000000, far beyond what a save needs. It is armed only to
        // count the writes to the archive.
        FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, L"settings2", FILEOS_FAULT_ON_WRITE};
        fileos_fault_arm(&count);
        app_settings.keepper = 24;
        app_state.settings_loaded = 1;
        app_settings_save();
        writes = fileos_fault_writes();
        fileos_fault_disarm();
    }
    // With a count of 0 the loops below would not run at all and the test would pass without
    // checking anything.
    ASSERT_GT(writes, 0u);
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS, FILEOS_FAULT_DISK_FULL}) {
        for (u32 nth = 1; nth <= writes; nth++) {
            open_archive();
            app_settings.keepper = 24;
            app_state.settings_loaded = 1;
            app_settings_save(); // back to the "before" state: keepper 24 stored
            // The archive is opened before the fault is armed, so that only writes made from the
            // save onwards can be hit.
            open_archive();
            FileOsFault fault = {kind, nth, ERROR_WRITE_FAULT, 700, L"settings2", FILEOS_FAULT_ON_WRITE};
            fileos_fault_arm(&fault);
            app_settings.keepper = 12;
            app_state.settings_loaded = 1;
            app_settings_save();
            fileos_fault_disarm();
            EXPECT_EQ(settings_archive, nullptr);
            // OPEN_EXISTING makes a lost archive fail here instead of being replaced by a new,
            // empty one.
            ASSERT_EQ(vfs_open(&settings_archive, OPEN_EXISTING, 0, VFS_WRITABLE | VFS_LOG, 0, 0, path.c_str()), 0u)
                << kind << " at " << nth;
            AppSettings back = defaults();
            PropertySet* set = settings_record_read(app_settings_schema, &back, "/nev");
            ASSERT_NE(set, nullptr) << kind << " at " << nth;
            propset_free(&set);
            // Either value is right: 24 if the failure came before the new record took hold, 12 if
            // it came after.
            EXPECT_TRUE(back.keepper == 24 || back.keepper == 12) << kind << " at " << nth << ": " << back.keepper;
            vfs_close(&settings_archive);
        }
    }
}

} // namespace
