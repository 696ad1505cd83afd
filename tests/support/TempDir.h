// A temporary folder under the test's system drive, removed with its contents at the end of scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kvotest {

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("SYSTEMDRIVE");
        std::string pattern = std::string(base ? base : "/tmp") + "/t-XXXXXX";
        // Without a folder every file() would name a path at the root: stop the test instead.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder under " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const
    {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream out(file(name), std::ios::binary);
        out << content;
    }

private:
    std::string path_;
};

// Reads a whole file; empty when it does not exist.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kvotest
