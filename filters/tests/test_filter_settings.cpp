// The filter's settings record "/name": two property-set texts, the dialog
// placement and then the settings the filter names; read when the filter is
// first opened, written back at exit. The archive is a map of records here.
#include "filters/filter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> records;

ErrorCode read_record(const char* name, char* text, u32 capacity, u32* size)
{
    auto it = records.find(name);
    if (it == records.end()) return ERROR_FILE_NOT_FOUND;
    if (it->second.size() >= capacity) return ERROR_FILE_TOO_LARGE;
    std::memcpy(text, it->second.data(), it->second.size());
    text[it->second.size()] = 0;
    *size = (u32)it->second.size();
    return 0;
}

ErrorCode write_record(const char* name, const char* text, u32 size)
{
    records[name] = std::string(text, size);
    return 0;
}

struct Settings {
    i32 width = 1;
    double radius = 1.5;
    u8 edges = 0;
};

const RecordSchema k_keys[] = {
    {SCHEMA_I32, 4, offsetof(Settings, width), "width"},
    {SCHEMA_DOUBLE, 8, offsetof(Settings, radius), "radius"},
    {SCHEMA_FLAG, 1, offsetof(Settings, edges), "cvedgef"},
    {SCHEMA_END, 0, 0, nullptr},
};

void* settings_of(void* state) { return state; }
void free_state(void* state) { delete static_cast<Settings*>(state); }

const FilterDescriptor k_descriptor = {
    .free_state = free_state, .params_size = 4, .name = "test.filter", .settings_keys = k_keys,
    .settings_of = settings_of};

struct FilterSettings : ::testing::Test {
    void SetUp() override
    {
        records.clear();
        filter_host.record_read = read_record;
        filter_host.record_write = write_record;
    }
    void TearDown() override { filter_host = {}; }
    static FilterInstance* make(Settings** out)
    {
        auto* s = new Settings();
        FilterInstance* f = filter_create(&k_descriptor, s);
        if (!f) delete s;
        *out = f ? s : nullptr;
        return f;
    }
};

} // namespace

// Without a record the defaults stay; what is written reads back into a new
// instance, placement and settings alike.
TEST_F(FilterSettings, WrittenSettingsReadBack)
{
    Settings* s;
    FilterInstance* f = make(&s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s->width, 1);
    EXPECT_EQ(s->radius, 1.5);
    s->width = 37;
    s->radius = 212.5;
    s->edges = 1;
    f->placement = {44, 10, 20, 300, 400};
    filter_settings_write(f);
    filter_destroy(&f);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(records.count("/test.filter"), 1u);

    FilterInstance* g = make(&s);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(s->width, 37);
    EXPECT_EQ(s->radius, 212.5);
    EXPECT_EQ(s->edges, 1);
    EXPECT_EQ(g->placement.place, 44);
    EXPECT_EQ(g->placement.ey, 400);
    filter_destroy(&g);
}

// A record of the placement alone keeps the default settings but takes the
// placement; text that does not parse keeps both; a record of 262128 bytes
// or more keeps the filter from being made.
TEST_F(FilterSettings, PartialBrokenAndOversizedRecords)
{
    records["/test.filter"] = "place=I:12\nsx=I:3\n.\n";
    Settings* s;
    FilterInstance* f = make(&s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->placement.place, 12);
    EXPECT_EQ(f->placement.sx, 3);
    EXPECT_EQ(s->width, 1);
    filter_destroy(&f);

    records["/test.filter"] = "place=I:12\n.\nwidth=I:9\nradius=";
    f = make(&s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s->width, 1) << "a broken settings text changes nothing";
    filter_destroy(&f);

    records["/test.filter"] = std::string(262128, ' ');
    f = make(&s);
    EXPECT_EQ(f, nullptr);
    records["/test.filter"] = std::string(262127, '\n');
    f = make(&s);
    EXPECT_NE(f, nullptr) << "one byte less is read";
    filter_destroy(&f);
}
