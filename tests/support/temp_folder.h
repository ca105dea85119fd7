/*
 * Gives a test a private folder to fill and read back, and deletes it when the owning object goes.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A fresh folder under the system's temporary folder, removed with its content.
class temp_folder_t
{
public:
    temp_folder_t()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelbar-test-XXXXXX").string();
        // mkdtemp writes the final name into pattern itself; on failure the path stays empty.
        m_path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~temp_folder_t()
    {
        // Taking the error code keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    temp_folder_t(const temp_folder_t&) = delete;
    temp_folder_t& operator=(const temp_folder_t&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = *this / name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string m_path;
};

inline std::string read_whole_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
