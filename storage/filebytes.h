#pragma once

#include <string>
#include <sys/stat.h>

// Small data files, read whole and replaced whole.

// Reads a regular file into out; out is empty after a failure. False when it is missing, is not a regular
// file (never waiting on a FIFO or a device), is larger than 64 MiB or cannot
// be read.
bool ReadFileBytes(const std::string& path, std::string& out);

// Writes a complete new copy beside the file and renames it over the old
// one, so a failure at any point leaves the old file as it was. `old` is the
// status of the file being replaced, whose mode and owner the copy keeps, or
// nullptr for a new file (mode 0666 less the umask). Renaming replaces a
// directory entry and never follows a link. False on failure, with nothing
// left behind.
bool ReplaceFileBytes(const std::string& path, const std::string& bytes, const struct stat* old);
