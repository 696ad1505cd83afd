// Locale names read as the C library reads them.
#include "platform/LocaleName.h"

#include "platform/Environment.h"

#include <cctype>
#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

// Each byte is cast to unsigned char first, since tolower and toupper take only unsigned-char
// values or EOF; the case mapping follows the C library's current locale.
std::string lowered(const std::string& text)
{
    std::string out;
    for (char c : text)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string raised(const std::string& text)
{
    std::string out;
    for (char c : text)
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

} // namespace

// The parts come off from the end: the text after the first "@" is the modifier, then in the rest
// the text after the first "." is the codeset, then "_" splits language from territory.
// "sr_RS.UTF-8@latin" gives "sr", "RS", "UTF-8" and "latin"; a name with none of these is all
// language, so "C" gives "c".
LocaleName::LocaleName(const std::string& name)
    : m_name(name)
{
    const std::size_t at = name.find('@');
    const std::string head = name.substr(0, at);
    if (at != std::string::npos)
        m_modifier = lowered(name.substr(at + 1));
    const std::size_t dot = head.find('.');
    if (dot != std::string::npos)
        m_codeset = head.substr(dot + 1);
    const std::string place = head.substr(0, dot);
    const std::size_t underscore = place.find('_');
    m_language = lowered(place.substr(0, underscore));
    if (underscore != std::string::npos)
        m_territory = raised(place.substr(underscore + 1));
}

LocaleName LocaleName::fromEnvironment(const std::string& categoryVariable)
{
    // An empty variable counts as unset, so LC_ALL="" falls through to the category's variable and
    // then LANG.
    for (const std::string& variable : { std::string("LC_ALL"), categoryVariable, std::string("LANG") }) {
        std::string value;
        if (getEnv(variable, value) && !value.empty())
            return LocaleName(value);
    }
    return LocaleName("C");
}

std::string LocaleName::charset() const
{
    const std::string ascii = "ANSI_X3.4-1968";
    if (!m_codeset.empty())
        return m_codeset;
    // Empty, "C" and "POSIX" are answered without asking the C library.
    if (m_name.empty() || m_name == "C" || m_name == "POSIX")
        return ascii;
    // A name without a codeset has its locale's own set (ISO-8859-1 for "de_DE"). newlocale leaves the
    // process's locale alone, unlike setlocale.
    std::string charset;
    // newlocale returns null for a locale that is not installed, leaving charset empty and giving
    // ASCII. The codeset text is copied into charset before freelocale, since it belongs to the
    // locale.
    if (locale_t locale = ::newlocale(LC_CTYPE_MASK, m_name.c_str(), static_cast<locale_t>(0))) {
        charset = ::nl_langinfo_l(CODESET, locale);
        ::freelocale(locale);
    }
    return charset.empty() ? ascii : charset;
}

} // namespace platform
