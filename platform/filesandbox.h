#pragma once

#include <string>
#include <vector>

// What a thread may open on the file system once it is fenced in: every
// other file, folder and device is refused to it.
struct FileAccessRules {
    std::vector<std::string> read;       // files and folders (with all below them) to read
    std::vector<std::string> readWrite;  // ... to read and write
};

// Fences the calling thread, and every thread it starts from then on, in to
// the rules (Linux Landlock). Other threads of the process stay as they are.
// Paths that do not exist are left out. False where the kernel offers no
// such fence: the thread then runs as before.
bool FenceThreadFileAccess(const FileAccessRules& rules);
