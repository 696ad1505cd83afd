// Sets or clears environment variables for the lifetime of the object, restoring them afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvotest {

class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

    // Each call saves the value the variable had just before that call, even when the same name
    // was set earlier. The destructor then restores in reverse, so the value from before the first
    // call is applied last. For example, with original O, set A, then set B, the records are (O)
    // and (A): A is restored first, then O.
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.push_back({ name, old != nullptr ? std::optional<std::string>(old) : std::nullopt });
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentOverride()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace kvotest
