/*
 * Moves the process's LC_CTYPE to UTF-8 unless its codeset already is, trying locale names in turn
 * until the C library accepts one.
 */
#include "platform/CharacterLocale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace qv {

const char* const Utf8ChildLocale = "C.UTF-8";

namespace {

bool CharacterTypeIsUtf8()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

} // namespace

std::string UseUtf8CharacterType()
{
    if (!CharacterTypeIsUtf8()) {
        // The user's language with UTF-8 first (de_DE.ISO-8859-1 becomes
        // de_DE.UTF-8), then the locales glibc always has.
        std::string own = std::setlocale(LC_CTYPE, nullptr);
        // Drops codeset and modifier: "de_DE@euro" becomes "de_DE", while a plain "C" stays whole
        // because find_first_of returns npos.
        own = own.substr(0, own.find_first_of(".@"));
        const std::string candidates[] = {own + ".UTF-8", Utf8ChildLocale, "C.utf8", "en_US.UTF-8"};
        bool set = false;
        // A refused name leaves the locale unchanged, so failed tries need no undoing.
        for (const std::string& name : candidates)
            if (name != ".UTF-8" && std::setlocale(LC_CTYPE, name.c_str())) {
                set = true;
                break;
            }
        if (!set)
            return {};
    }
    return std::setlocale(LC_CTYPE, nullptr);
}

} // namespace qv
