/*
 * Formats an exception's message for the error box, adding a missing full stop.
 */
#include "base/errorbox.h"

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}
