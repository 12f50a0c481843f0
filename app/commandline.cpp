/*
 * Scans the arguments from argv[1] and answers the first one that is exactly "--version" or
 * "--help". Arguments before it that match neither are skipped, and those after it are never read.
 */
#include "app/commandline.h"

#include <cstring>

namespace {

const char* const kVersionText = "Kelvora " KELVORA_VERSION "\n";

const char* const kHelpText =
    "Usage: kelvora [--help | --version]\n"
    "\n"
    "Kelvora shows television channels streamed over the internet. Pick a\n"
    "channel on the \"Demo Channel\" or the \"VIP Channel\" tab. Plain Home,\n"
    "pressed anywhere on the desktop, hides the window and mutes the sound;\n"
    "pressing it again brings both back.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

bool AnswerCommandLine(int argc, const char* const* argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const char* text = std::strcmp(argv[i], "--version") == 0 ? kVersionText
                           : std::strcmp(argv[i], "--help") == 0  ? kHelpText
                                                                  : nullptr;
        if (!text) continue;
        std::fputs(text, out);
        // Flushed so the whole answer is written before the caller ends the program.
        std::fflush(out);
        return true;
    }
    return false;
}
