#pragma once

#include <string>

// Text of the error box for an exception's message: a full stop is added
// when the message is not empty and its last byte sorts after "." (a letter,
// a digit or "/"), not after ".", "!" or a space.
std::string ErrorBoxText(const std::string& message);
