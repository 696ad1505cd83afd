// Makes a folder the current one for the life of the object.
#pragma once

#include <filesystem>
#include <string>

namespace kvotest {

class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path)
        : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace kvotest
