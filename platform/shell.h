#pragma once

#include <string>

// Hands a web address to the desktop's default-browser opener (xdg-open)
// exactly as given, byte for byte, and does not wait for it. Only web
// addresses are handed over (IsWebAddress); anything else (empty, file:, a
// program path, javascript:) opens nothing. Returns whether the opener was
// started; callers that follow the shell's rules ignore it.
bool ShellOpen(const std::string& address);

// An http:// or https:// address (scheme in any letter case) with a host,
// and no control characters. Nothing else is decoded or checked: the
// address goes on as it is.
bool IsWebAddress(const std::string& address);
