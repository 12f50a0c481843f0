/*
 * Reads the running program's path from the /proc/self/exe link, doubling the buffer until it
 * fits, and cuts the directory from it.
 */
#include "platform/programfile.h"

#include <unistd.h>

#include <vector>

std::string ProgramFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (std::size_t(n) < buffer.size()) return std::string(buffer.data(), std::size_t(n));
        buffer.resize(buffer.size() * 2);  // may have been cut: try again with more room
    }
}

std::string ProgramDirectory() {
    const std::string path = ProgramFileName();
    const std::size_t slash = path.rfind('/');
    // "/usr/bin/app" gives "/usr/bin/", and a path without "/" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
