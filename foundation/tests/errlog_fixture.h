// Points the error log at a fresh scratch folder and reads it back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/err.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "foundation/tests/file_fixture.h"

class ErrLogScratch {
public:
    ErrLogScratch() {
        err_exit(); // closes a log of an earlier test
        wsb_copy(saved_.exe_base_name, PROC_PATH_MAX, proc_env.exe_base_name);
        wsb_copy(saved_.start_date, 16, proc_env.start_date);
        wsb_copy(saved_.start_time, 16, proc_env.start_time);
        wsb_copy(proc_env.error_log_folder, PROC_PATH_MAX, dir_.path().c_str());
        wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, L"errtest");
        wsb_copy(proc_env.start_date, 16, L"20261214");
        wsb_copy(proc_env.start_time, 16, L"101010");
        err_clear_categories();
    }
    // The process's own name and start go back: a later error of this test
    // process must not land in the fixed-name log of every other process
    // that used the fixture (they share the temporary folder).
    ~ErrLogScratch() {
        err_exit();
        proc_env.error_log_folder[0] = 0;
        wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, saved_.exe_base_name);
        wsb_copy(proc_env.start_date, 16, saved_.start_date);
        wsb_copy(proc_env.start_time, 16, saved_.start_time);
    }
    std::wstring path() const { return dir_.path() + L"\\errlog.errtest.20261214.101010.txt"; }
    // The whole file as bytes ("" when it does not exist).
    std::string bytes() const {
        std::vector<u8> raw = read_whole_file(path());
        return std::string(raw.begin(), raw.end());
    }
    // Lines after the byte-order mark, split at CR LF.
    std::vector<std::string> lines() const {
        std::string s = bytes();
        if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
        std::vector<std::string> out;
        size_t p = 0;
        for (size_t q; (q = s.find("\r\n", p)) != std::string::npos; p = q + 2) out.push_back(s.substr(p, q - p));
        if (p < s.size()) out.push_back(s.substr(p));
        return out;
    }
    const std::wstring& folder() const { return dir_.path(); }

private:
    struct {
        wchar_t exe_base_name[PROC_PATH_MAX];
        wchar_t start_date[16];
        wchar_t start_time[16];
    } saved_;
    ScratchDir dir_;
};
