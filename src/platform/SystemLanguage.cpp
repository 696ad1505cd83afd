// Maps the POSIX locale names to the few message languages the packages know.
#include "platform/SystemLanguage.h"

#include "platform/Environment.h"

#include <cctype>

namespace platform {

std::string systemLanguage()
{
    static const char* const variables[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
    static const char* const known[] = { "fr", "es", "de", "it", "ja" };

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
    for (const char* code : known) {
        if (language == code)
            return code;
    }
    return "en";
}

} // namespace platform
