#pragma once

#include <string>

// The running program file's full path, as the bytes the file system holds
// (symbolic links resolved). Folder names need not be valid in any encoding,
// so the path is never decoded. Empty when the system does not tell.
std::string ProgramFileName();

// The program file's directory: its full path cut after the last "/", the "/"
// kept. Empty when the program file's path is unknown.
std::string ProgramDirectory();
