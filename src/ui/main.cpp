#include "ui/Main.h"

#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {
bool isUtf8(const char* locale) {
    return locale != nullptr &&
           (std::strstr(locale, "UTF-8") != nullptr || std::strstr(locale, "utf8") != nullptr);
}

// libarchive hands out entry names only under a UTF-8 character type. The toolkit sets the
// locale from the environment again when it starts, so the environment is where it must be said.
void ensureUtf8CharacterType() {
#ifndef _WIN32
    if (isUtf8(std::setlocale(LC_CTYPE, ""))) return;
    if (const char* all = std::getenv("LC_ALL"); all != nullptr && *all != '\0')
        setenv("LC_ALL", "C.UTF-8", 1);
    else
        setenv("LC_CTYPE", "C.UTF-8", 1);
    std::setlocale(LC_CTYPE, "");
#endif
}
}  // namespace

int main(int, char**) {
    ensureUtf8CharacterType();
    tarnholm::Main::settlePaths();
    // Command-line arguments are not the launcher's to read; the toolkit gets none either.
    static char programName[] = "tarnholm-launcher";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    tarnholm::Main app(argc, argv);
    auto* primary = new QWidget();
    app.start(primary);
    app.exec();
    // Every way out ends the process itself; returning here is not one of them.
    return 0;
}
