#pragma once

#include "shared/logger.h"
#include "support/temp_folder.h"

#include <string>

// Points the module's logger at a temporary file while it lives and reads back what was
// written; the logger is silenced again afterwards.
class captured_log_t
{
public:
    captured_log_t() { start(); }
    ~captured_log_t() { stop(); }
    captured_log_t(const captured_log_t&) = delete;
    captured_log_t& operator=(const captured_log_t&) = delete;

    // Everything logged since this began; what comes later is kept too.
    std::string text()
    {
        finish();
        start();
        return m_text;
    }
    // Everything logged since this began; later lines are not kept.
    std::string finish()
    {
        if (m_capturing)
        {
            stop(); // flushes and closes the file
            m_text += read_whole_file(m_file);
        }
        return m_text;
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

private:
    void start()
    {
        lgr_init({m_file, lgr_lod_dbg, lgr_area_all, false}); // a new, empty file
        m_capturing = true;
    }
    void stop()
    {
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
        m_capturing = false;
    }

    temp_folder_t m_folder;
    const std::string m_file = m_folder / "log.txt";
    std::string m_text;
    bool m_capturing = false;
};
