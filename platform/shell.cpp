#include "platform/shell.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Starts the program with one argument in a process of its own that nobody
// waits for: a short-lived child starts it and leaves at once.
bool StartDetached(const QByteArray& program, const std::string& argument) {
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The program has other threads: only async-signal-safe calls from here to exec.
        if (::fork() == 0) {
            ::setsid();
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::close_range(3, ~0U, 0);  // the opener gets none of our files or sockets
            ::execve(program.constData(), argv, environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return true;
}

}  // namespace

bool IsWebAddress(const std::string& address) {
    for (char c : address)
        if (IsControl(c)) return false;
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) c = Lower(c);
    if (scheme != "http" && scheme != "https") return false;
    if (address.compare(colon + 1, 2, "//") != 0) return false;

    const std::size_t begin = colon + 3;
    const std::size_t end = std::min(address.find_first_of("/?#", begin), address.size());
    std::string authority = address.substr(begin, end - begin);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
        const std::size_t close = authority.find(']');
        return close != std::string::npos && close > 1;
    }
    return authority.find(':') != 0 && !authority.empty();
}

bool ShellOpen(const std::string& address) {
    // The promotion file lives in a directory other programs can write to:
    // whatever it holds must never open a local file or start a program.
    if (!IsWebAddress(address)) return false;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return false;
    return StartDetached(QFile::encodeName(opener), address);
}
