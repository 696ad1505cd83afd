// A system drive of the test's own (and with it an empty registry store) while the object lives.
#pragma once

#include "TempDir.h"

#include <cstdlib>
#include <string>

namespace kvotest {

class OwnDrive {
public:
    OwnDrive()
        : m_saved(std::getenv("SYSTEMDRIVE"))
    {
        ::setenv("SYSTEMDRIVE", m_dir.path().c_str(), 1);
    }
    ~OwnDrive() { ::setenv("SYSTEMDRIVE", m_saved.c_str(), 1); }
    OwnDrive(const OwnDrive&) = delete;
    OwnDrive& operator=(const OwnDrive&) = delete;

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& relative) const { return m_dir.file(relative); }
    void write(const std::string& relative, const std::string& content) const
    {
        m_dir.write(relative, content);
    }
    // Replaces the registry store with exported-registry text.
    void registry(const std::string& text) const { m_dir.write("KVOSYSTEM/registry.reg", text); }

private:
    TempDir m_dir;
    std::string m_saved; // the test main always sets SYSTEMDRIVE
};

} // namespace kvotest
