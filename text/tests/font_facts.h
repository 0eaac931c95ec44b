// What fontTools reads of a Debian font (text/tests/data/otl_expect.py):
// the independent reader the shaping tests compare the layout with.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/test_dirs.h"
#include "foundation/tests/unix_shell.h"

namespace fonttest {

// What fontTools reads of the font for each query (see data/otl_expect.py):
// query -> its value's words; empty when the reader could not run.
inline std::map<std::string, std::string> font_facts(const char* unix_font, const std::vector<std::string>& queries)
{
    std::map<std::string, std::string> out;
    const auto& folder = unix_shell_marker_folder();
    const std::string name = "otl-expect-" + std::to_string(GetCurrentProcessId()) + ".txt";
    std::string command = "/usr/bin/python3 " + test_source_path("text/tests/data/otl_expect.py") + " " + unix_font +
                          " " + folder.first + name;
    for (const std::string& q : queries) command += " " + q;
    const int status = unix_shell_run(command, 60000, nullptr);
    EXPECT_EQ(status, 0) << "fontTools (python3-fonttools) could not read " << unix_font;
    const std::wstring path = folder.second + std::wstring(name.begin(), name.end());
    std::ifstream f(path.c_str());
    std::string line;
    while (std::getline(f, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    f.close();
    DeleteFileW(path.c_str());
    return out;
}

inline int fact(const std::map<std::string, std::string>& facts, const std::string& query, int word = 0)
{
    auto it = facts.find(query);
    EXPECT_NE(it, facts.end()) << query;
    if (it == facts.end()) return -1;
    std::istringstream in(it->second);
    int v = -1;
    for (int k = 0; k <= word; k++) in >> v;
    return v;
}

} // namespace fonttest
