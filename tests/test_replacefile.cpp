// replaceFile against the kernel's own open() of the same name in an
// identical copy of each layout, the rule on links in sticky directories,
// saves that leave nothing behind, and what a replaced file keeps.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <ucontext.h>
#include <unistd.h>

#include "child_report.h"
#include "replacefile.h"
#include "syscall_filter.h"

namespace {

bool root()
{
    return geteuid() == 0;
}

// Who saves: as root, users other than root; otherwise the user itself.
const uid_t actor = root() ? 65534 : geteuid();
const uid_t other = root() ? 65533 : geteuid();

// ------------------------------------------------------------- scratch

// The entries of the directory open as dir, but "." and "..".
std::vector<std::string> namesIn(int dir)
{
    std::vector<std::string> names;
    DIR* d = fdopendir(dup(dir));
    if (!d)
        return names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Makes everything below dir removable again and removes it: search and
// write permission back, append-only and immutable flags off.
void removeBelow(int dir)
{
    for (const std::string& name : namesIn(dir)) {
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            fchmodat(dir, name.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600, 0);
            const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                int flags = 0;
                if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
                    flags &= ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
                    ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                if (S_ISDIR(st.st_mode))
                    removeBelow(fd);
                close(fd);
            }
        }
        unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }
}

// A fresh directory under $TMPDIR (or /tmp) that every user may search,
// removed whole at the end.
class Scratch {
public:
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/replacefile-XXXXXX";
        if (mkdtemp(pattern.data()) && chmod(pattern.c_str(), 0755) == 0)
            path = pattern;
    }
    ~Scratch()
    {
        if (path.empty())
            return;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            removeBelow(fd);
            close(fd);
        }
        rmdir(path.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool valid() const
    {
        struct stat st;
        return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::string path;
};

// ------------------------------------------------------------- layouts

// An entry below a layout's root: a directory, a file holding its own path,
// or a link, whose target starting with '/' counts from the root.
struct Entry {
    char kind;  // 'd', 'f' or 'l'
    std::string path;
    std::string target;  // of a link
    mode_t mode;         // of a directory or file
    uid_t owner;
};
using Layout = std::vector<Entry>;

Entry dir(const std::string& path, mode_t mode, uid_t owner = actor)
{
    return {'d', path, {}, mode, owner};
}
Entry file(const std::string& path, mode_t mode = 0644, uid_t owner = actor)
{
    return {'f', path, {}, mode, owner};
}
Entry link(const std::string& path, const std::string& target, uid_t owner = actor)
{
    return {'l', path, target, 0, owner};
}

std::string describe(const Layout& layout)
{
    std::ostringstream out;
    for (const Entry& e : layout) {
        out << "  " << e.kind << ' ' << e.path;
        if (e.kind == 'l')
            out << " -> " << e.target;
        else
            out << ' ' << std::oct << e.mode << std::dec;
        out << " uid " << e.owner << '\n';
    }
    return out.str();
}

// Every entry made first, owners and modes given after, so that no mode
// keeps the rest from being made.  Owners only where root may give them.
bool build(const std::string& at, const Layout& layout)
{
    if (mkdir(at.c_str(), 0755) != 0)
        return false;
    for (const Entry& e : layout) {
        const std::string path = at + '/' + e.path;
        if (e.kind == 'd' && mkdir(path.c_str(), 0700) != 0)
            return false;
        if (e.kind == 'l' &&
            symlink((e.target[0] == '/' ? at + e.target : e.target).c_str(), path.c_str()) != 0)
            return false;
        if (e.kind == 'f') {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            const bool written = write(fd, e.path.data(), e.path.size()) == ssize_t(e.path.size());
            if (close(fd) != 0 || !written)
                return false;
        }
    }
    for (auto e = layout.rbegin(); e != layout.rend(); ++e) {
        const std::string path = at + '/' + e->path;
        if (root() && lchown(path.c_str(), e->owner, e->owner) != 0)
            return false;
        if (e->kind != 'l' && chmod(path.c_str(), e->mode) != 0)
            return false;
    }
    return true;
}

using Tree = std::map<std::string, std::string>;

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", unsigned(mode));
    return text;
}

// Runs use with name below dir opened, lending its owner (the user itself
// when not root) read and search permission meanwhile.
template <class Use>
void withOpened(int dir, const char* name, int flags, mode_t lend, Use use)
{
    int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && errno == EACCES && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        fchmodat(dir, name, st.st_mode | lend, 0) == 0) {
        fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        fchmodat(dir, name, st.st_mode & 07777, 0);
    }
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    if (fd >= 0) {
        use(fd);
        close(fd);
    }
}

// Every entry below dir by its path, links not followed: a link's target
// (one into the root given from the root), a file's mode and contents, a
// directory's mode; owners too if asked for.  Works from descriptors, so
// paths longer than PATH_MAX are fine.
void walk(int dir, const std::string& below, const std::string& rootPath, bool owners, Tree& tree)
{
    std::vector<std::string> names;
    withOpened(dir, ".", O_RDONLY | O_DIRECTORY, 0500, [&](int fd) { names = namesIn(fd); });
    for (const std::string& name : names) {
        struct stat st;
        ASSERT_EQ(fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        const std::string path = below + name;
        std::string what = owners ? " uid " + std::to_string(st.st_uid) + " gid " + std::to_string(st.st_gid) : "";
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
            std::string text(target, n > 0 ? std::size_t(n) : 0);
            if (text.compare(0, rootPath.size() + 1, rootPath + '/') == 0)
                text.erase(0, rootPath.size());
            tree[path] = "link to " + text + what;
        } else if (S_ISDIR(st.st_mode)) {
            tree[path] = "directory " + octal(st.st_mode & 07777) + what;
            withOpened(dir, name.c_str(), O_RDONLY | O_DIRECTORY, 0700,
                       [&](int fd) { walk(fd, path + '/', rootPath, owners, tree); });
        } else {
            std::string bytes;
            withOpened(dir, name.c_str(), O_RDONLY, 0400, [&](int fd) {
                char buffer[4096];
                ssize_t n;
                while ((n = read(fd, buffer, sizeof buffer)) > 0)
                    bytes.append(buffer, std::size_t(n));
            });
            tree[path] = "file " + octal(st.st_mode & 07777) + what + " \"" + bytes + '"';
        }
    }
}

// The tree below top; links into rootPath are given from there.
Tree treeOf(const std::string& top, const std::string& rootPath, bool owners = false)
{
    Tree tree;
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << top;
    if (fd >= 0) {
        walk(fd, "", rootPath, owners, tree);
        close(fd);
    }
    return tree;
}

std::string show(const Tree& tree)
{
    std::string text;
    for (const auto& [path, what] : tree)
        text += "  " + path + ": " + what + '\n';
    return text;
}

// ------------------------------------------------------------- children

struct ChildEnd {
    int status = -1;
    std::vector<long> values;  // what work returned
};

// Runs work in a forked child as uid (in groups, uid's own group first)
// when root, else as the user itself, after prepare (run as root).  A child
// that dies reports nothing.
ChildEnd inChild(uid_t uid, const std::function<std::vector<long>()>& work,
                 std::vector<gid_t> groups = {}, const std::function<bool()>& prepare = nullptr)
{
    const ChildReport report = inForkedChild([&] {
        if (prepare && !prepare())
            _exit(77);
        if (root() && uid != 0) {
            groups.insert(groups.begin(), gid_t(uid));
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
                _exit(125);
        }
        const std::vector<long> values = work();
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(long));
    });
    EXPECT_NE(report.status, -1) << "no child";
    ChildEnd end{report.status, std::vector<long>(report.text.size() / sizeof(long))};
    if (!end.values.empty())
        std::memcpy(end.values.data(), report.text.data(), end.values.size() * sizeof(long));
    return end;
}

std::vector<long> saved(const std::string& name, const std::string& bytes = "NEW")
{
    const int result = replaceFile(name.c_str(), bytes.data(), bytes.size());
    return {result, result == 0 ? 0 : errno};
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string reason(long error)
{
    return error == 0 ? std::string("done") : std::strerror(int(error));
}

// ------------------------------------------------------- against the kernel

struct KernelCase {
    std::string what;
    Layout layout;
    std::string chosen;  // below the root, or from cwd where there is one
    std::string cwd;     // below the root; removed first if removeCwd
    bool removeCwd = false;
    int kernel = -1;  // what open() gives as a user other than root, if given
};

// Can the actor make and remove entries of dir below rootPath?
int replacingRefused(const std::string& rootPath, const std::string& written)
{
    if (actor == 0)
        return 0;
    const std::size_t slash = written.rfind('/');
    const std::string dirPath = rootPath + (slash == std::string::npos ? "" : '/' + written.substr(0, slash));
    struct stat d, f;
    if (stat(dirPath.c_str(), &d) != 0 || lstat((rootPath + '/' + written).c_str(), &f) != 0)
        return EIO;
    const mode_t w = d.st_uid == actor ? 0200 : d.st_gid == actor ? 020 : 02;
    if ((d.st_mode & w) == 0)
        return EACCES;
    if ((d.st_mode & S_ISVTX) && f.st_uid != actor && d.st_uid != actor)
        return EPERM;
    return 0;
}

int readSetting(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    char text[8] = "";
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0)
        close(fd);
    return n > 0 ? std::atoi(text) : 1;
}

// The save of the chosen name in one copy of the layout replaces the file
// that open(name, O_WRONLY | O_CREAT) reaches in the other, or gives the
// reason open() gives.  Where the kernel opens an existing file, only the
// replacing itself can be refused: the directory may not let the user make
// or remove entries.
void expectSavedWhereTheKernelOpens(const KernelCase& c, const std::function<bool()>& prepare = nullptr)
{
    SCOPED_TRACE(c.what + ", " + c.chosen + (c.cwd.empty() ? "" : " from " + c.cwd) + "\n" +
                 describe(c.layout));
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    // Each copy deep below a top of its own, so that a ".." past its root
    // still stays in the copy and is compared too.
    const std::string kernelTop = scratch.path + "/k", saveTop = scratch.path + "/s";
    const std::string inner = "/1/2/3/4/5/6/7/8/r";
    for (const std::string& top : {kernelTop, saveTop})
        for (std::size_t slash = 0; slash != std::string::npos; slash = inner.find('/', slash + 1))
            ASSERT_EQ(mkdir((top + inner.substr(0, slash)).c_str(), 0755), 0);
    const std::string kernelRoot = kernelTop + inner, saveRoot = saveTop + inner;
    ASSERT_TRUE(build(kernelRoot, c.layout));
    ASSERT_TRUE(build(saveRoot, c.layout));
    Tree before = treeOf(saveTop, saveRoot);
    if (c.removeCwd)
        before.erase(inner.substr(1) + '/' + c.cwd);
    const auto nameIn = [&](const std::string& at) { return c.cwd.empty() ? at + '/' + c.chosen : c.chosen; };
    const auto enter = [&](const std::string& at) {
        if (c.cwd.empty())
            return true;
        const std::string cwd = at + '/' + c.cwd;
        return chdir(cwd.c_str()) == 0 && (!c.removeCwd || rmdir(cwd.c_str()) == 0);
    };
    const ChildEnd end = inChild(actor, [&]() -> std::vector<long> {
        if (!enter(kernelRoot))
            return {};
        const int fd = ::open(nameIn(kernelRoot).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const long opened = fd < 0 ? errno : 0;
        if (fd >= 0 && (write(fd, "NEW", 3) != 3 || close(fd) != 0))
            return {};
        if (!enter(saveRoot))
            return {};
        std::vector<long> result = saved(nameIn(saveRoot));
        result.insert(result.begin(), opened);
        return result;
    }, {}, prepare);
    ASSERT_EQ(end.status, 0);
    ASSERT_EQ(end.values.size(), 3u);
    const long opened = end.values[0], result = end.values[1], error = end.values[2];
    if (c.kernel >= 0 && root()) {
        EXPECT_EQ(reason(opened), reason(c.kernel)) << "the kernel's open()";
    }
    const Tree kernelTree = treeOf(kernelTop, kernelRoot), saveTree = treeOf(saveTop, saveRoot);
    int expected = int(opened);
    if (opened == 0) {
        // The one file the kernel wrote.
        std::string written;
        for (const auto& [path, what] : kernelTree)
            if (what.size() > 5 && what.compare(what.size() - 5, 5, "\"NEW\"") == 0)
                written = path;
        ASSERT_FALSE(written.empty()) << show(kernelTree);
        if (before.count(written))
            expected = replacingRefused(kernelTop, written);
    }
    if (expected == 0) {
        EXPECT_EQ(result, 0) << "the save: " << reason(error);
        EXPECT_EQ(saveTree, kernelTree) << "saved:\n" << show(saveTree) << "opened:\n" << show(kernelTree);
        return;
    }
    EXPECT_EQ(result, -1);
    // Where the kernel refuses another user's file in a sticky directory
    // (fs.protected_regular), the rename is what refuses it here.
    if (!(opened == EACCES && error == EPERM && readSetting("/proc/sys/fs/protected_regular") != 0)) {
        EXPECT_EQ(reason(error), reason(expected)) << "kernel: " << reason(opened);
    }
    EXPECT_EQ(saveTree, before) << "saved:\n" << show(saveTree) << "before:\n" << show(before);
}

// The user's home and another user's directories, the usual places.
Layout withHomes(Layout more)
{
    Layout l = {dir("home", 0755), file("home/old.png", 0640), dir("tmp", 01777, 0),
                dir("theirs", 0755, other), file("theirs/open.png", 0666, other)};
    l.insert(l.end(), more.begin(), more.end());
    return l;
}

std::string chainOf(int links, Layout& l)
{
    for (int i = 0; i < links; ++i)
        l.push_back(link("home/c" + std::to_string(i), i + 1 < links ? "c" + std::to_string(i + 1) : "end.png"));
    return "home/c0";
}

// Links at the end whose targets each pass a link in their directory part:
// the kernel counts two links a step, more than a count of the ends alone.
std::string stepsThroughALinkedDirectory(int links, Layout& l)
{
    l.push_back(link("home/here", "."));
    for (int i = 0; i < links; ++i)
        l.push_back(link("home/s" + std::to_string(i), "here/" + (i + 1 < links ? "s" + std::to_string(i + 1) : "end.png")));
    return "home/s0";
}

// A directory part through a chain of links, then links at the end.
std::string endsAfterALinkedDirectory(int directoryLinks, int endLinks, Layout& l)
{
    l.push_back(dir("home/real", 0755));
    for (int i = 0; i < directoryLinks; ++i)
        l.push_back(link("home/d" + std::to_string(i), i + 1 < directoryLinks ? "d" + std::to_string(i + 1) : "real"));
    for (int i = 0; i < endLinks; ++i)
        l.push_back(link("home/real/e" + std::to_string(i), i + 1 < endLinks ? "e" + std::to_string(i + 1) : "end.png"));
    return "home/d0/e0";
}

TEST(ReplaceFile, savesWhatTheKernelOpensOrSaysWhyNot)
{
    Layout chain40 = withHomes({}), chain41 = withHomes({});
    const std::string chosen40 = chainOf(40, chain40), chosen41 = chainOf(41, chain41);
    Layout steps20 = withHomes({}), steps21 = withHomes({}), after38 = withHomes({}), after39 = withHomes({});
    const std::string chosenSteps20 = stepsThroughALinkedDirectory(20, steps20),
                      chosenSteps21 = stepsThroughALinkedDirectory(21, steps21),
                      chosenAfter38 = endsAfterALinkedDirectory(38, 2, after38),
                      chosenAfter39 = endsAfterALinkedDirectory(39, 2, after39);
    const std::string longName(256, 'n');
    const std::vector<KernelCase> cases = {
        {"a new name", withHomes({}), "home/new.png", "", false, 0},
        {"an existing file", withHomes({}), "home/old.png", "", false, 0},
        {"a missing name with a trailing slash", withHomes({}), "home/new.png/", "", false, EISDIR},
        {"a file with a trailing slash", withHomes({}), "home/old.png/", "", false, -1},
        {"a directory", withHomes({}), "home", "", false, EISDIR},
        {"a name ending in .", withHomes({}), "home/.", "", false, EISDIR},
        {"a name ending in ..", withHomes({}), "home/..", "", false, EISDIR},
        {"the root", withHomes({}), "/", "/", false, EISDIR},
        {"a missing directory", withHomes({}), "home/none/new.png", "", false, ENOENT},
        {"a file as a directory", withHomes({}), "home/old.png/new.png", "", false, ENOTDIR},
        {"a name too long", withHomes({}), "home/" + longName, "", false, ENAMETOOLONG},
        {"a link to a directory", withHomes({link("home/d", "/theirs")}), "home/d", "", false, EISDIR},
        {"a relative link", withHomes({link("home/l", "old.png")}), "home/l", "", false, 0},
        {"a link with ..", withHomes({link("home/l", "../theirs/open.png")}), "home/l", "", false, 0},
        {"a dangling link", withHomes({link("home/l", "/home/new.png")}), "home/l", "", false, 0},
        {"a dangling link into a missing directory", withHomes({link("home/l", "none/new.png")}), "home/l",
         "", false, ENOENT},
        {"a link ending in a slash", withHomes({link("home/l", "new.png/")}), "home/l", "", false, EISDIR},
        {"a link to the root", withHomes({link("home/l", "/../../../../../../../../..")}), "home/l", "",
         false, EISDIR},
        {"a link to itself", withHomes({link("home/l", "l")}), "home/l", "", false, ELOOP},
        {"a link in the directory part, then ..",
         withHomes({dir("home/deep", 0755), link("home/L", "deep"), file("home/deep/t.png")}),
         "home/L/../old.png", "", false, 0},
        {"a chain of links through a linked directory",
         withHomes({link("home/L", "/theirs"), link("home/a", "L/b"), link("theirs/b", "../home/L/../tmp/c"),
                    link("tmp/c", "/home/new.png")}),
         "home/a", "", false, 0},
        {"40 links", chain40, chosen40, "", false, 0},
        {"41 links", chain41, chosen41, "", false, ELOOP},
        {"20 links at the end, each through a linked directory: 40", steps20, chosenSteps20, "", false, 0},
        {"21 links at the end, each through a linked directory: 42", steps21, chosenSteps21, "", false, ELOOP},
        {"38 links to the directory, 2 at the end", after38, chosenAfter38, "", false, 0},
        {"39 links to the directory, 2 at the end", after39, chosenAfter39, "", false, ELOOP},
        {"a file the user may not write", withHomes({file("home/ro.png", 0444)}), "home/ro.png", "", false,
         EACCES},
        {"another user's directory", withHomes({}), "theirs/new.png", "", false, EACCES},
        {"another user's file there", withHomes({}), "theirs/open.png", "", false, 0},
        {"a directory the user may not search", withHomes({dir("shut", 0700, other)}), "shut/new.png", "",
         false, EACCES},
        {"a drop box, new", withHomes({dir("box", 0733, other)}), "box/new.png", "", false, 0},
        {"a drop box, the user's file", withHomes({dir("box", 0733, other), file("box/mine.png")}),
         "box/mine.png", "", false, 0},
        {"a sticky drop box, another user's file",
         withHomes({dir("box", 01733, other), file("box/theirs.png", 0666, other)}), "box/theirs.png", "",
         false, 0},
        {"a sticky drop box, a link to the user's file",
         withHomes({dir("box", 01733, other), link("box/l", "/home/old.png")}), "box/l", "", false, 0},
        {"a sticky directory, another user's link",
         withHomes({link("tmp/shot.png", "/home/old.png", other)}), "tmp/shot.png", "", false, -1},
        {"a relative name", withHomes({}), "old.png", "home", false, 0},
        {"a relative name in a removed directory", withHomes({dir("home/gone", 0755)}), "new.png",
         "home/gone", true, ENOENT},
        {"a .. from a removed directory", withHomes({dir("home/gone", 0755)}), "../new.png", "home/gone",
         true, 0},
        {"a .. and a link from a removed directory",
         withHomes({dir("home/gone", 0755), link("home/l", "old.png")}), "../l", "home/gone", true, 0},
    };
    for (const KernelCase& c : cases)
        expectSavedWhereTheKernelOpens(c);
}

// Layouts drawn at random from a few kinds of directory and entry.
Layout randomLayout(std::mt19937& pick)
{
    const auto one = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(pick)); };
    const struct {
        mode_t mode;
        uid_t owner;
    } kinds[] = {{0755, actor}, {0755, actor}, {0755, actor}, {01777, 0}, {01777, 0}, {01777, other},
                 {0733, other}, {01733, other}, {0755, other}, {0700, other}, {0555, actor}};
    Layout l;
    std::vector<std::string> dirs = {""}, names;
    const int tops = 2 + one(3);
    for (int i = 0; i < tops; ++i) {
        const auto& k = kinds[one(11)];
        const std::string d = "d" + std::to_string(i);
        l.push_back(dir(d, k.mode, k.owner));
        dirs.push_back(d);
        if (one(3) == 0) {
            l.push_back(dir(d + "/e", 0755, one(2) ? actor : other));
            dirs.push_back(d + "/e");
        }
    }
    const uid_t owners[] = {actor, actor, other, 0};
    const mode_t modes[] = {0644, 0666, 0444, 0600};
    const int files = 1 + one(4);
    for (int i = 0; i < files; ++i) {
        const std::string d = dirs[std::size_t(one(int(dirs.size())))];
        const std::string f = (d.empty() ? "" : d + '/') + "f" + std::to_string(i);
        l.push_back(file(f, modes[one(4)], owners[one(4)]));
        names.push_back(f);
    }
    // Links come last, so their targets can be any name, links included.
    const int links = 1 + one(5);
    std::vector<std::string> linkNames;
    for (int i = 0; i < links; ++i) {
        const std::string d = dirs[std::size_t(one(int(dirs.size())))];
        linkNames.push_back((d.empty() ? "" : d + '/') + "l" + std::to_string(i));
    }
    std::vector<std::string> all = names;
    all.insert(all.end(), dirs.begin() + 1, dirs.end());
    all.insert(all.end(), linkNames.begin(), linkNames.end());
    for (const std::string& d : dirs)
        all.push_back((d.empty() ? "" : d + '/') + "new");
    for (const std::string& name : linkNames) {
        std::string to = all[std::size_t(one(int(all.size())))];
        switch (one(5)) {
        case 0:  // from the root
            to = '/' + to;
            break;
        case 1: {  // up from the link's own directory
            std::string up;
            for (const char ch : name)
                if (ch == '/')
                    up += "../";
            to = up + to;
            break;
        }
        case 2:  // beside the link, if it is there
            to = to.substr(to.rfind('/') + 1);
            break;
        case 3:
            to = one(2) ? "../" + to.substr(to.rfind('/') + 1) : "..";
            break;
        default:  // up and down again
            to = "../" + name.substr(0, name.find('/') == std::string::npos ? 0 : name.find('/')) + "/" +
                 to.substr(to.rfind('/') + 1);
        }
        if (one(10) == 0)
            to += one(2) ? "/" : "/.";
        l.push_back(link(name, to, owners[one(4)]));
    }
    return l;
}

// Mostly a file or a link of the layout, now and then with more after it.
std::string randomName(std::mt19937& pick, const Layout& l)
{
    const auto one = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(pick)); };
    std::vector<std::string> ends;
    for (const Entry& e : l)
        if (e.kind != 'd')
            ends.push_back(e.path);
    std::string name = one(4) ? ends[std::size_t(one(int(ends.size())))] : l[std::size_t(one(int(l.size())))].path;
    switch (one(12)) {
    case 0:
    case 1:
        name += "/new";
        break;
    case 2:
    case 3:  // through a link or a directory, then back
        name += "/../" + l[std::size_t(one(int(l.size())))].path;
        break;
    case 4:
        name += "/";
        break;
    default:
        break;
    }
    return name;
}

TEST(ReplaceFile, savesWhatTheKernelOpensInLayoutsDrawnAtRandom)
{
    const char* given = std::getenv("REPLACEFILE_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : 28u;
    std::mt19937 pick(seed);
    for (int i = 0; i < 300 && !HasFatalFailure(); ++i) {
        SCOPED_TRACE("layout " + std::to_string(i) + " of seed " + std::to_string(seed) +
                     " (REPLACEFILE_SEED to draw others)");
        KernelCase c;
        c.what = "drawn";
        c.layout = randomLayout(pick);
        c.chosen = randomName(pick, c.layout);
        expectSavedWhereTheKernelOpens(c);
    }
}

// A save in a directory whose real path is longer than PATH_MAX, reached
// from a short name through links and from the working directory.
TEST(ReplaceFile, savesWhereTheRealDirectoryIsLongerThanPathMax)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string step(200, 'd');
    std::string deep;
    for (int i = 0; i < 24; ++i)
        deep += step + '/';
    // Two links, each one to half the depth.
    const std::string half = deep.substr(0, deep.size() / 2 - 1);
    const std::string kernelRoot = scratch.path + "/k", saveRoot = scratch.path + "/s";
    // Too long to be made by path: each directory from its parent.
    for (const std::string& at : {kernelRoot, saveRoot}) {
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(mkdirat(fd, "home", 0755), 0);
        ASSERT_EQ(symlinkat(half.c_str(), fd, "home/L"), 0);
        if (root()) {
            ASSERT_EQ(fchownat(fd, "home", actor, actor, 0), 0);
        }
        int next = openat(fd, "home", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        for (int i = 0; i < 24; ++i) {
            ASSERT_EQ(mkdirat(fd, step.c_str(), 0755), 0);
            if (root()) {
                ASSERT_EQ(fchownat(fd, step.c_str(), actor, actor, 0), 0);
            }
            if (i == 11) {
                ASSERT_EQ(symlinkat(half.c_str(), fd, (step + "/M").c_str()), 0);
            }
            next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
        }
        close(fd);
    }
    const std::string deepPath = "/home/" + deep;
    ASSERT_GT(saveRoot.size() + deepPath.size(), std::size_t(PATH_MAX));
    // The working directory is the deepest one; every name is short.
    const auto inDeep = [&](const std::string& at) {
        int fd = ::open((at + "/home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 24 && fd >= 0; ++i) {
            const int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        const bool entered = fd >= 0 && fchdir(fd) == 0;
        close(fd);
        return entered;
    };
    const ChildEnd end = inChild(actor, [&]() -> std::vector<long> {
        std::vector<long> results;
        for (const char* name : {"L/M/linked.png", "here.png"}) {
            const std::string kernelName = *name == 'L' ? kernelRoot + "/home/" + name : name;
            const std::string saveName = *name == 'L' ? saveRoot + "/home/" + name : name;
            if (!inDeep(kernelRoot))
                return {};
            const int fd = ::open(kernelName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            results.push_back(fd < 0 ? errno : 0);
            if (fd >= 0 && (write(fd, "NEW", 3) != 3 || close(fd) != 0))
                return {};
            if (!inDeep(saveRoot))
                return {};
            const std::vector<long> first = saved(saveName, "OLD"), second = saved(saveName);
            results.insert(results.end(), {first[1], second[1]});
        }
        return results;
    });
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(end.values, (std::vector<long>{0, 0, 0, 0, 0, 0}));
    const Tree saved = treeOf(saveRoot, saveRoot);
    EXPECT_EQ(saved, treeOf(kernelRoot, kernelRoot));
    EXPECT_EQ(saved.at("home/" + deep + "linked.png"), "file " + octal(0666 & ~[] {
                                                            const mode_t mask = umask(0);
                                                            umask(mask);
                                                            return mask;
                                                        }()) + " \"NEW\"");
}

// On a mount that follows no links the kernel refuses every link of a
// name; a save follows none either, and creates nothing through one.
TEST(ReplaceFile, followsNoLinkOnAMountThatFollowsNone)
{
    if (!root())
        GTEST_SKIP() << "needs root: a mount namespace";
    const char* tmp = std::getenv("TMPDIR");
    const std::string top = tmp && *tmp ? tmp : "/tmp";
    // The child's own mount namespace, with the scratch directory bound
    // over itself as nosymfollow.
    const auto noSymFollow = [top] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(top.c_str(), top.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSYMFOLLOW, nullptr) == 0;
    };
    const ChildEnd probe = inChild(0, [] { return std::vector<long>{}; }, {}, noSymFollow);
    if (probe.status != 0)
        GTEST_SKIP() << "no nosymfollow mount in a namespace of its own: " << std::strerror(EPERM);
    const std::vector<KernelCase> cases = {
        {"no link", withHomes({}), "home/old.png", "", false, 0},
        {"a link at the end", withHomes({link("home/l", "old.png")}), "home/l", "", false, ELOOP},
        {"a dangling link", withHomes({link("home/l", "new.png")}), "home/l", "", false, ELOOP},
        {"a link in the directory part", withHomes({link("home/L", "/theirs")}), "home/L/new.png", "", false,
         ELOOP},
    };
    for (const KernelCase& c : cases)
        expectSavedWhereTheKernelOpens(c, noSymFollow);
}

// Names of /proc that the kernel resolves to a file no directory holds:
// refused, with nothing made anywhere, and the file as it was.  One that
// still has a name is saved over as open() would reach it.
TEST(ReplaceFile, refusesAFileNoDirectoryHoldsAndSavesOverOneThatHasAName)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {file("named.png"), file("gone.png")}));
    const int named = ::open((at + "/named.png").c_str(), O_RDONLY | O_CLOEXEC);
    const int gone = ::open((at + "/gone.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(unlink((at + "/gone.png").c_str()), 0);
    const int memory = memfd_create("shot.png", MFD_CLOEXEC);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_GE(named, 0);
    ASSERT_GE(gone, 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(write(memory, "MEMORY", 6), 6);
    const auto proc = [](const char* dir, int fd) { return std::string(dir) + std::to_string(fd); };
    const struct {
        const char* what;
        std::string chosen;
        int result;
    } cases[] = {
        {"a deleted file", proc("/proc/self/fd/", gone), replaceFileNoName},
        {"a deleted file through /dev/fd", proc("/dev/fd/", gone), replaceFileNoName},
        {"a memfd", proc("/proc/self/fd/", memory), replaceFileNoName},
        {"a pipe", proc("/proc/self/fd/", pipeEnds[1]), replaceFileNoName},
        {"a file with a name", proc("/proc/self/fd/", named), 0},
    };
    Tree expected = treeOf(at, at);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.chosen);
        EXPECT_EQ(saved(c.chosen)[0], c.result);
    }
    expected["named.png"] = "file 644 \"NEW\"";
    EXPECT_EQ(treeOf(at, at), expected);
    char bytes[16] = "";
    EXPECT_EQ(pread(gone, bytes, sizeof bytes, 0), 8);
    EXPECT_STREQ(bytes, "gone.png");
    EXPECT_EQ(pread(memory, bytes, sizeof bytes, 0), 6);
    for (const int fd : {named, gone, memory, pipeEnds[0], pipeEnds[1]})
        close(fd);
}

// Every openat() the save makes, seen on its way to the kernel (the test
// is linked with --wrap=openat): the ones that follow a link at their end,
// but for the lookup of the user's own name.
std::string watchedName;
std::vector<std::string> followedAtTheEnd;
// Run before each lookup of the watched name itself.
std::function<void()> beforeTheNamesLookup;

}  // namespace

extern "C" int __real_openat(int dir, const char* path, int flags, ...);

extern "C" int __wrap_openat(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list more;
        va_start(more, flags);
        mode = va_arg(more, mode_t);
        va_end(more);
    }
    if (beforeTheNamesLookup && watchedName == path)
        beforeTheNamesLookup();
    // Only while a save is watched: every other openat of the binary (the
    // forked children's too) goes straight through.
    if (!watchedName.empty() && !(flags & O_NOFOLLOW) && watchedName != path) {
        std::string end = path;
        while (end.size() > 1 && end.back() == '/')
            end.pop_back();
        struct stat st;
        if (fstatat(dir, end.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            followedAtTheEnd.push_back(path);
    }
    return __real_openat(dir, path, flags, mode);
}

namespace {

// The kernel applies its rules for a link at the end of a name (the one of
// fs.protected_symlinks, say) to the last part of every lookup, a trailing
// slash or not.  A save that opened the directory part of "tmp/L/shot.png"
// as "tmp/L/" would be refused for another user's link L in /tmp, where
// open() of the same name is not.  The rule is off on many machines, so the
// lookups themselves are what shows it: no link is the last part of any.
TEST(ReplaceFile, noLookupEndsAtALinkInTheDirectoryPart)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {dir("real", 0755), file("real/old.png"), link("L", "real"), link("M", "L/"),
                           link("end.png", "M/old.png"), link("real/new.png", "../L/made.png")}));
    for (const std::string chosen : {"L/old.png", "L/new.png", "M/./new.png", "end.png"}) {
        SCOPED_TRACE(chosen);
        watchedName = at + '/' + chosen;
        followedAtTheEnd.clear();
        EXPECT_EQ(reason(saved(watchedName)[1]), "done");
        watchedName.clear();
        EXPECT_EQ(followedAtTheEnd, std::vector<std::string>{});
    }
    EXPECT_EQ(treeOf(at + "/real", at).at("made.png"), "file " + octal(modeOf(at + "/real/made.png")) + " \"NEW\"");
}

// A dangling link pointed elsewhere between the naming of the new file
// and the lookup that confirms it: the file named goes again, and the save
// makes the one the name now leads to.
TEST(ReplaceFile, aNewFileTheNameNoLongerLeadsToGoesAgain)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {link("shot.png", "first.png")}));
    int lookups = 0;
    beforeTheNamesLookup = [&] {
        // The second is the one after the naming.
        if (++lookups == 2 && (unlink((at + "/shot.png").c_str()) != 0 ||
                               symlink("second.png", (at + "/shot.png").c_str()) != 0))
            ADD_FAILURE() << "could not point the link elsewhere";
    };
    watchedName = at + "/shot.png";
    const std::vector<long> result = saved(watchedName);
    watchedName.clear();
    beforeTheNamesLookup = nullptr;
    EXPECT_EQ(reason(result[1]), "done");
    EXPECT_EQ(lookups, 4);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(treeOf(at, at), (Tree{{"shot.png", "link to second.png"},
                                    {"second.png", "file " + octal(0666 & ~mask) + " \"NEW\""}}));
}

// ------------------------------------------------------ protected links

// Runs the save of name below the layout's root as the actor, with the file
// the kernel's setting is read from holding setting (and that file
// readable or not), in a mount namespace of the child's own.
ChildEnd savedUnderSetting(const std::string& scratch, const std::string& name, const char* setting,
                           bool readable)
{
    const std::string settingFile = scratch + "/setting";
    return inChild(
        actor, [&] { return saved(name); }, {},
        [&] {
            const int fd = ::open(settingFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool written = fd >= 0 && write(fd, setting, std::strlen(setting)) == ssize_t(std::strlen(setting));
            if (fd < 0 || close(fd) != 0 || !written || chmod(settingFile.c_str(), readable ? 0644 : 0600) != 0)
                return false;
            return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount(settingFile.c_str(), "/proc/sys/fs/protected_symlinks", nullptr, MS_BIND, nullptr) == 0;
        });
}

TEST(ReplaceFile, refusesTheLinksTheKernelsRuleRefusesWhereItIsOn)
{
    if (!root())
        GTEST_SKIP() << "needs root: other users' links, a mount namespace";
    // "tmp" as /tmp; "shared" a sticky world-writable directory of the
    // other user.
    const Layout base = {dir("home", 0755),        file("home/thesis.tex", 0644), dir("tmp", 01777, 0),
                         dir("shared", 01777, other)};
    struct Case {
        const char* what;
        Layout links;
        const char* chosen;
        const char* setting;
        bool readable;
        const char* written;  // null: refused with "Permission denied"
    } const cases[] = {
        {"another user's link to an existing file", {link("tmp/shot.png", "/home/thesis.tex", other)},
         "tmp/shot.png", "1\n", true, nullptr},
        {"another user's link to nothing", {link("tmp/shot.png", "/home/new.png", other)}, "tmp/shot.png",
         "1\n", true, nullptr},
        {"a chain whose second link is another user's",
         {link("tmp/shot.png", "next.png"), link("tmp/next.png", "/home/thesis.tex", other)}, "tmp/shot.png",
         "1\n", true, nullptr},
        {"the user's own link", {link("tmp/shot.png", "/home/thesis.tex")}, "tmp/shot.png", "1\n", true,
         "home/thesis.tex"},
        {"the directory owner's link", {link("shared/shot.png", "/home/thesis.tex", other)},
         "shared/shot.png", "1\n", true, "home/thesis.tex"},
        {"another user's link in the directory part", {link("tmp/L", "/home", other)}, "tmp/L/thesis.tex",
         "1\n", true, "home/thesis.tex"},
        {"another user's link with the setting 0", {link("tmp/shot.png", "/home/thesis.tex", other)},
         "tmp/shot.png", "0\n", true, "home/thesis.tex"},
        {"another user's link with the setting 2", {link("tmp/shot.png", "/home/thesis.tex", other)},
         "tmp/shot.png", "2\n", true, nullptr},
        {"another user's link where the setting cannot be read",
         {link("tmp/shot.png", "/home/thesis.tex", other)}, "tmp/shot.png", "0\n", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ASSERT_TRUE(scratch.valid());
        const std::string at = scratch.path + "/r";
        Layout layout = base;
        layout.insert(layout.end(), c.links.begin(), c.links.end());
        ASSERT_TRUE(build(at, layout));
        Tree expected = treeOf(at, at);
        const ChildEnd end = savedUnderSetting(scratch.path, at + '/' + c.chosen, c.setting, c.readable);
        if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 77)
            GTEST_SKIP() << "no private mount namespace with the setting bound over: " << std::strerror(EPERM);
        ASSERT_EQ(end.status, 0);
        ASSERT_EQ(end.values.size(), 2u);
        if (c.written) {
            EXPECT_EQ(reason(end.values[1]), "done");
            expected[c.written] = "file 644 \"NEW\"";
        } else {
            EXPECT_EQ(reason(end.values[1]), "Permission denied");
        }
        EXPECT_EQ(treeOf(at, at), expected);
    }
}

// ------------------------------------------------------ nothing left

// Sets a flag of FS_IOC_SETFLAGS on a directory while it lives.
class DirectoryFlag {
public:
    DirectoryFlag(const std::string& path, int flag) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), flag(flag)
    {
        int flags = 0;
        set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~DirectoryFlag()
    {
        int flags = 0;
        if (set && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~flag;
            EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
        }
        if (fd >= 0)
            close(fd);
    }
    DirectoryFlag(const DirectoryFlag&) = delete;
    DirectoryFlag& operator=(const DirectoryFlag&) = delete;
    const int fd;
    const int flag;
    bool set = false;
};

TEST(ReplaceFile, anAppendOnlyOrImmutableDirectoryIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char* what;
        int flag;
        const char* chosen;
        const char* first;  // as open() would for a new name
        const char* again;  // then one to replace
    } cases[] = {
        {"append-only, a file replaced", FS_APPEND_FL, "old.png", "Operation not permitted",
         "Operation not permitted"},
        {"append-only, a new name", FS_APPEND_FL, "new.png", "done", "Operation not permitted"},
        {"immutable, a file replaced", FS_IMMUTABLE_FL, "old.png", "Operation not permitted",
         "Operation not permitted"},
        {"immutable, a new name", FS_IMMUTABLE_FL, "new.png", "Operation not permitted",
         "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ASSERT_TRUE(scratch.valid());
        const std::string at = scratch.path + "/r";
        ASSERT_TRUE(build(at, {file("old.png")}));
        Tree expected = treeOf(at, at);
        {
            const DirectoryFlag flag(at, c.flag);
            if (!flag.set)
                GTEST_SKIP() << "the file system or the user may not set the flag: " << std::strerror(errno);
            EXPECT_EQ(reason(saved(at + '/' + c.chosen)[1]), c.first);
            EXPECT_EQ(reason(saved(at + '/' + c.chosen, "AGAIN")[1]), c.again);
        }
        if (std::strcmp(c.first, "done") == 0) {
            expected[c.chosen] = "file " + octal(modeOf(at + '/' + c.chosen)) + " \"NEW\"";
        }
        EXPECT_EQ(treeOf(at, at), expected);
    }
}

TEST(ReplaceFile, aSaveKilledAtItsSyncLeavesNothingBehind)
{
    for (const char* chosen : {"old.png", "new.png"}) {
        SCOPED_TRACE(chosen);
        Scratch scratch;
        ASSERT_TRUE(scratch.valid());
        const std::string at = scratch.path + "/r";
        ASSERT_TRUE(build(at, {file("old.png", 0640)}));
        const Tree before = treeOf(at, at);
        const ChildEnd end = inChild(geteuid(), [&]() -> std::vector<long> {
            if (!filterSystemCalls({SYS_fsync, SYS_fdatasync}, SECCOMP_RET_KILL_PROCESS))
                return {errno};
            return saved(at + '/' + chosen, std::string(100000, 'n'));
        });
        if (WIFEXITED(end.status) && end.values.size() == 1)
            GTEST_SKIP() << "no system-call filter: " << std::strerror(int(end.values[0]));
        ASSERT_TRUE(WIFSIGNALED(end.status)) << "the save went through its sync";
        EXPECT_EQ(WTERMSIG(end.status), SIGSYS);
        EXPECT_EQ(treeOf(at, at), before);
    }
}

TEST(ReplaceFile, savesAsBeforeWhereTheFileSystemHasNoUnnamedFiles)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {file("old.png", 0604), link("link.png", "target.png")}));
    Tree expected = treeOf(at, at);
    const ChildEnd end = inChild(geteuid(), [&]() -> std::vector<long> {
        if (!filterSystemCalls({SYS_openat}, SECCOMP_RET_ERRNO | EOPNOTSUPP, 2, 020000000 /* __O_TMPFILE */))
            return {errno};
        const int unnamed = openat(AT_FDCWD, at.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        std::vector<long> results = {unnamed < 0 ? errno : 0};
        for (const char* name : {"old.png", "new.png", "link.png"}) {
            const std::vector<long> result = saved(at + '/' + name);
            results.push_back(result[1]);
        }
        return results;
    });
    ASSERT_EQ(end.status, 0);
    if (end.values.size() == 1)
        GTEST_SKIP() << "no system-call filter: " << std::strerror(int(end.values[0]));
    EXPECT_EQ(end.values, (std::vector<long>{EOPNOTSUPP, 0, 0, 0}));
    const mode_t mask = umask(0);
    umask(mask);
    expected["old.png"] = "file 604 \"NEW\"";
    expected["new.png"] = expected["target.png"] = "file " + octal(0666 & ~mask) + " \"NEW\"";
    EXPECT_EQ(treeOf(at, at), expected);
}

// ------------------------------------------------------ races

// Contents of their own for each save, long enough that a file made of two
// saves' bytes would show.
std::string contentsOf(const std::string& who, int round)
{
    std::string bytes = who + ' ' + std::to_string(round) + ' ';
    bytes.resize(20000, who[0]);
    return bytes;
}

// Regular files below dir by name, with their contents; links as "->".
std::map<std::string, std::string> filesIn(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& [path, what] : treeOf(dir, dir)) {
        const std::size_t quote = what.find('"');
        files[path] = what.compare(0, 5, "file ") == 0 ? what.substr(quote + 1, what.size() - quote - 2) : "->";
    }
    return files;
}

TEST(ReplaceFile, twoFirstSavesOfOneNameAtOnceBothSucceed)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    constexpr int rounds = 300;
    // Both savers start each round's save together.
    auto* start = static_cast<pthread_barrier_t*>(
        mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(start, MAP_FAILED);
    pthread_barrierattr_t shared;
    pthread_barrierattr_init(&shared);
    pthread_barrierattr_setpshared(&shared, PTHREAD_PROCESS_SHARED);
    ASSERT_EQ(pthread_barrier_init(start, &shared, 2), 0);
    const auto saver = [&](const char* who) {
        return inForkedChild([&] {
            std::string failures;
            int failed = 0;
            for (int round = 0; round < rounds; ++round) {
                pthread_barrier_wait(start);
                const std::string name = scratch.path + "/n" + std::to_string(round);
                if (const int result = replaceFile(name.c_str(), contentsOf(who, round).data(), 20000);
                    result != 0 && ++failed <= 3)
                    failures += "round " + std::to_string(round) + ": " + std::to_string(result) + ", " +
                                std::strerror(errno) + '\n';
            }
            return failed == 0 ? failures : std::to_string(failed) + " failed, first:\n" + failures;
        });
    };
    ChildReport second;
    std::thread other([&] { second = saver("second"); });
    const ChildReport first = saver("first");
    other.join();
    pthread_barrier_destroy(start);
    munmap(start, sizeof(pthread_barrier_t));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(first.text, "");
    EXPECT_EQ(second.text, "");
    const auto files = filesIn(scratch.path);
    EXPECT_EQ(files.size(), std::size_t(rounds));
    for (const auto& [name, bytes] : files) {
        const int round = std::atoi(name.c_str() + 1);
        EXPECT_TRUE(bytes == contentsOf("first", round) || bytes == contentsOf("second", round))
            << name << " holds " << bytes.substr(0, 20);
    }
}

// A link at the end that turns into a file and back while saves run: every
// save succeeds, and each file holds what was put there or one save's whole.
TEST(ReplaceFile, savesWhileTheLinkAtTheEndTurnsIntoAFileAndBack)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {file("target.png"), link("shot.png", "target.png")}));
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // The name becomes a new link and a new file in turn, every 20 us or
        // so: many saves see it change under them, and each lookup still
        // has a fair chance of seeing it stay.
        const int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (;;) {
            const int fd = openat(dir, "made-file", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, "made-file", 9) != 9 || close(fd) != 0 ||
                renameat(dir, "made-file", dir, "shot.png") != 0 || symlinkat("target.png", dir, "made-link") != 0)
                _exit(1);
            usleep(20);
            if (renameat(dir, "made-link", dir, "shot.png") != 0)
                _exit(1);
            usleep(20);
        }
    }
    constexpr int saves = 300;
    std::string failures;
    int failed = 0;
    for (int i = 0; i < saves; ++i)
        if (const int result = replaceFile((at + "/shot.png").c_str(), contentsOf("save", i).data(), 20000);
            result != 0 && ++failed <= 3)
            failures += "save " + std::to_string(i) + ": " + std::to_string(result) + ", " + std::strerror(errno) + '\n';
    kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the swaps stopped";
    EXPECT_EQ(failed, 0) << failures;
    for (const auto& [name, bytes] : filesIn(at)) {
        if (name.compare(0, 5, "made-") == 0)
            continue;  // the swapper's own, where it was stopped
        const bool whole = bytes == "->" || bytes == name || bytes == "made-file" ||
                           (bytes.compare(0, 5, "save ") == 0 && bytes == contentsOf("save", std::atoi(bytes.c_str() + 5)));
        EXPECT_TRUE(whole) << name << " holds " << bytes.substr(0, 20);
        EXPECT_TRUE(name == "shot.png" || name == "target.png") << name;
    }
}

// ------------------------------------------------------ what is kept

TEST(ReplaceFile, aReplacedFileKeepsItsGroupWhereTheUserMayGiveItAndRootKeepsTheOwner)
{
    if (!root())
        GTEST_SKIP() << "needs root: files of other users and groups";
    const struct {
        const char* what;
        uid_t saver;
        std::vector<gid_t> groups;  // beside the saver's own
        uid_t owner, group;         // the old file's
        const char* kept;           // the new file's
    } cases[] = {
        {"a member of the file's group", actor, {gid_t(other)}, actor, other, " uid 65534 gid 65533"},
        {"not a member", actor, {}, other, other, " uid 65534 gid 65534"},
        {"root", 0, {}, actor, other, " uid 65534 gid 65533"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ASSERT_TRUE(scratch.valid());
        const std::string at = scratch.path + "/r";
        ASSERT_TRUE(build(at, {file("shot.png", 0666)}));
        ASSERT_EQ(chown((at + "/shot.png").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod((at + "/shot.png").c_str(), 0664 | (c.owner == actor ? 0 : 02)), 0);
        ASSERT_EQ(chown(at.c_str(), actor, actor), 0);
        // Another name of the old file keeps the old contents.
        ASSERT_EQ(::link((at + "/shot.png").c_str(), (at + "/hard.png").c_str()), 0);
        Tree expected = treeOf(at, at, true);
        const ChildEnd end = inChild(c.saver, [&] { return saved(at + "/shot.png"); }, c.groups);
        ASSERT_EQ(end.status, 0);
        ASSERT_EQ(end.values.size(), 2u);
        EXPECT_EQ(reason(end.values[1]), "done");
        expected["shot.png"] = "file " + octal(0664 | (c.owner == actor ? 0 : 02)) + c.kept + " \"NEW\"";
        EXPECT_EQ(treeOf(at, at, true), expected);
    }
}

// An ACL as its extended attribute holds it: (tag, permissions, id)
// entries in the kernel's order.
std::string aclBytes(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    std::string bytes;
    const auto put = [&](std::uint32_t value, std::size_t size) { bytes.append(reinterpret_cast<const char*>(&value), size); };
    put(2, 4);  // the format's version
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

std::string aclOf(const std::string& path, const char* which = "system.posix_acl_access")
{
    char bytes[256];
    const ssize_t n = getxattr(path.c_str(), which, bytes, sizeof bytes);
    return n < 0 ? std::string("none: ") + std::strerror(errno) : std::string(bytes, std::size_t(n));
}

TEST(ReplaceFile, aReplacedFileKeepsExactlyItsOwnAccessAclNeverTheDirectorysDefault)
{
    constexpr std::uint32_t userObj = 1, user = 2, groupObj = 4, mask = 0x10, others = 0x20, none = ~0u;
    Scratch scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string at = scratch.path + "/r";
    ASSERT_TRUE(build(at, {file("plain.png", 0640), file("own.png", 0640)}));
    ASSERT_EQ(chown(at.c_str(), actor, actor), 0);
    // The directory lets the other user read and write whatever is made in it.
    const std::string opening = aclBytes({{userObj, 7, none}, {user, 6, other}, {groupObj, 5, none},
                                          {mask, 7, none}, {others, 5, none}});
    if (setxattr(at.c_str(), "system.posix_acl_default", opening.data(), opening.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    // own.png lets the other user read it, its group nothing.
    const std::string own = aclBytes({{userObj, 6, none}, {user, 4, other}, {groupObj, 0, none}, {mask, 4, none},
                                      {others, 0, none}});
    ASSERT_EQ(setxattr((at + "/own.png").c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
    const ChildEnd end = inChild(actor, [&] {
        std::vector<long> results;
        for (const char* name : {"plain.png", "own.png", "new.png"})
            results.push_back(saved(at + '/' + name)[1]);
        const int fd = ::open((at + "/opened.png").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        results.push_back(fd < 0 ? errno : close(fd));
        return results;
    });
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(end.values, (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(aclOf(at + "/plain.png"), "none: No data available");
    EXPECT_EQ(modeOf(at + "/plain.png"), 0640u);
    EXPECT_EQ(aclOf(at + "/own.png"), own);
    EXPECT_EQ(modeOf(at + "/own.png"), 0640u);
    // A new file gets what open() gives it.
    EXPECT_EQ(aclOf(at + "/new.png"), aclOf(at + "/opened.png"));
    EXPECT_EQ(modeOf(at + "/new.png"), modeOf(at + "/opened.png"));
    EXPECT_NE(aclOf(at + "/new.png").compare(0, 5, "none:"), 0);
}

#if defined(__x86_64__)
// The descriptors fsync() was called for, as "file" or "directory" and
// whether the file had a name then; each call is taken as done.
char syncs[256];
std::size_t syncCount;

void recordSync(int, siginfo_t*, void* context)
{
    auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    struct stat st;
    char what = '?';
    if (fstat(int(registers[REG_RDI]), &st) == 0)
        what = S_ISDIR(st.st_mode) ? 'd' : st.st_nlink == 0 ? 'u' : 'n';
    if (syncCount < sizeof syncs)
        syncs[syncCount++] = what;
    registers[REG_RAX] = 0;
}

TEST(ReplaceFile, theFileIsSyncedUnnamedAndTheDirectoryAfterTheRenameWhereItCanBeOpened)
{
    const struct {
        const char* what;
        mode_t mode;
        const char* synced;  // u: an unnamed file, d: a directory
    } cases[] = {
        {"a directory the user may read", 0777, "ud"},
        {"a drop box", 0333, "u"},  // for its owner too, when not root
    };
    for (const auto& c : cases)
        for (const char* chosen : {"old.png", "new.png"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + chosen);
            Scratch scratch;
            ASSERT_TRUE(scratch.valid());
            const std::string at = scratch.path + "/r";
            ASSERT_TRUE(build(at, {file("old.png", 0666)}));
            ASSERT_EQ(chmod(at.c_str(), c.mode), 0);
            const ChildEnd end = inChild(root() ? actor : geteuid(), [&]() -> std::vector<long> {
                struct sigaction trap = {};
                trap.sa_sigaction = recordSync;
                trap.sa_flags = SA_SIGINFO;
                if (sigaction(SIGSYS, &trap, nullptr) != 0 ||
                    !filterSystemCalls({SYS_fsync, SYS_fdatasync}, SECCOMP_RET_TRAP))
                    return {};
                std::vector<long> result = saved(at + '/' + chosen);
                for (std::size_t i = 0; i < syncCount; ++i)
                    result.push_back(syncs[i]);
                return result;
            });
            ASSERT_EQ(end.status, 0);
            ASSERT_GE(end.values.size(), 2u);
            EXPECT_EQ(reason(end.values[1]), "done");
            EXPECT_EQ(std::string(end.values.begin() + 2, end.values.end()), c.synced);
        }
}
#endif

}  // namespace
