// A POSIX locale name, language[_territory][.codeset][@modifier], as the C library takes it from the
// environment.
#pragma once

#include <string>

namespace platform {

class LocaleName {
public:
    explicit LocaleName(const std::string& name);

    // The locale a category has from the environment, as the C library chooses it: the first non-empty of
    // LC_ALL, the category's variable (e.g. "LC_CTYPE") and LANG; "C" when none is set.
    static LocaleName fromEnvironment(const std::string& categoryVariable);

    const std::string& name() const { return m_name; }
    // In lower case: "en" for "en_US.UTF-8", "c" for "C.UTF-8".
    const std::string& language() const { return m_language; }
    // In upper case, empty when not given: "TW" for "zh_TW.UTF-8".
    const std::string& territory() const { return m_territory; }
    // As written, empty when not given: "UTF-8", "utf8".
    const std::string& codeset() const { return m_codeset; }
    // In lower case, empty when not given: "latin" for "sr_RS@latin".
    const std::string& modifier() const { return m_modifier; }

    // The locale's character set: the codeset the name gives; for a name without one, the set of that
    // locale where the C library has it, else "ANSI_X3.4-1968" (ASCII), the set of the "C" locale the C
    // library falls back to. So "en_US.UTF-8" is UTF-8 also where that locale is not installed.
    std::string charset() const;

private:
    std::string m_name;
    std::string m_language;
    std::string m_territory;
    std::string m_codeset;
    std::string m_modifier;
};

} // namespace platform
