#include "platform/filesandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The first version of Landlock's file rights, which every kernel with it has.
constexpr __u64 kRead = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr __u64 kList = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr __u64 kWrite = LANDLOCK_ACCESS_FS_WRITE_FILE;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool AddRule(int ruleset, const std::string& path, __u64 access) {
    Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return true;  // nothing there: nothing to allow
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) access &= ~kList;  // listing is a right of folders only
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = fd.get();
    return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

}  // namespace

bool FenceThreadFileAccess(const FileAccessRules& rules) {
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1) return false;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = kRead | kList | kWrite;
    Fd ruleset(int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (ruleset.get() < 0) return false;
    for (const std::string& path : rules.read)
        if (!AddRule(ruleset.get(), path, kRead | kList)) return false;
    for (const std::string& path : rules.readWrite)
        if (!AddRule(ruleset.get(), path, kRead | kList | kWrite)) return false;
    // Required to fence a thread without privileges; it only stops gaining
    // privileges through exec, which this thread never does.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}
