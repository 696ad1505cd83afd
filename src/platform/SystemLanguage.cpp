// Maps the POSIX locale names to the few message languages the packages know.
#include "platform/SystemLanguage.h"

#include "platform/Environment.h"

#include <cctype>

namespace platform {

namespace {

struct KnownLanguage {
    const char* code;
    std::uint16_t primaryId;
};

const KnownLanguage known[]
    = { { "fr", 0x0C }, { "es", 0x0A }, { "de", 0x07 }, { "it", 0x10 }, { "ja", 0x11 } };
const std::uint16_t englishPrimaryId = 0x09;

} // namespace

std::string systemLanguage()
{
    static const char* const variables[] = { "LC_ALL", "LC_MESSAGES", "LANG" };

    std::string locale;
    for (const char* name : variables) {
        std::string value;
        if (getEnv(name, value) && !value.empty()) {
            locale = value;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    std::string language;
    for (char c : locale) {
        if (c == '_' || c == '.' || c == '@')
            break;
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (const KnownLanguage& entry : known) {
        if (language == entry.code)
            return entry.code;
    }
    return "en";
}

std::uint16_t systemPrimaryLanguageId()
{
    const std::string code = systemLanguage();
    for (const KnownLanguage& entry : known) {
        if (code == entry.code)
            return entry.primaryId;
    }
    return englishPrimaryId;
}

} // namespace platform
