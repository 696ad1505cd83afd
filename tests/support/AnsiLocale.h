// A locale whose character set is Windows' Western code page (CP1252), made with localedef into a folder
// of the test's own and chosen through LOCPATH and LC_ALL while the object lives.
#pragma once

#include "EnvironmentOverride.h"
#include "TempDir.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace kvotest {

class AnsiLocale {
public:
    static constexpr const char* name = "en_US.CP1252";

    AnsiLocale()
    {
        const std::string command = std::string("localedef --no-archive -i en_US -f CP1252 '")
            + m_folder.file(name) + "' >/dev/null 2>&1";
        m_available = std::system(command.c_str()) == 0;
        if (!m_available)
            return;
        m_environment.set("LOCPATH", m_folder.path().c_str());
        m_environment.set("LC_ALL", name);
    }
    // False when localedef or its sources are not installed.
    bool available() const { return m_available; }

private:
    TempDir m_folder;
    EnvironmentOverride m_environment;
    bool m_available = false;
};

// Runs body(name) in each locale that ANSI text is read in: C.UTF-8 and en_US.UTF-8, named by LANG alone
// (neither needs to be installed), and AnsiLocale where localedef can make it.
template <typename Body> void inEachAnsiLocale(Body body)
{
    for (const char* localeName : { "C.UTF-8", "en_US.UTF-8", AnsiLocale::name }) {
        EnvironmentOverride environment;
        environment.set("LC_ALL", nullptr);
        environment.set("LC_CTYPE", nullptr);
        environment.set("LANG", localeName);
        std::optional<AnsiLocale> built;
        if (std::string(localeName) == AnsiLocale::name && !built.emplace().available()) {
            std::cout << "localedef cannot make " << localeName << ": not tried\n";
            continue;
        }
        body(localeName);
    }
}

} // namespace kvotest
