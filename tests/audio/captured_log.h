#pragma once

#include "shared/logger.h"
#include "support/temp_folder.h"

#include <string>

// Points the module's logger at a temporary file for one test and reads back what was
// written; the logger is silenced again afterwards.
class captured_log_t
{
public:
    captured_log_t() { lgr_init({m_folder / "log.txt", lgr_lod_dbg, lgr_area_all, false}); }
    ~captured_log_t() { lgr_init({"", lgr_lod_dbg, lgr_area_all, false}); }
    captured_log_t(const captured_log_t&) = delete;
    captured_log_t& operator=(const captured_log_t&) = delete;

    // Everything logged so far; closes the file, so later lines are not kept.
    std::string finish()
    {
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
        return read_whole_file(m_folder / "log.txt");
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

private:
    temp_folder_t m_folder;
};
