#include "platform/registry/registry_folder.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Entry {
    std::string name;
    bool folder = false;  // a folder, not a link to one
};

// The longest record the kernel lists: its fixed fields and a name of 255 bytes with its
// end, rounded up to 8 bytes.
constexpr size_t kLongestRecord = (offsetof(dirent64, d_name) + 256 + 7) / 8 * 8;

// Everything in the folder `fd` but "." and "..", from its current position. The kernel's
// records are read straight into a buffer on the stack, where a directory stream would
// allocate 32 KiB for every folder of every walk. With `shortBatchEnds`, a batch that
// leaves room for another record ends the listing without the call that would only
// return its end: file systems fill a batch as far as the folder goes, all but a few
// that list in smaller pieces, so a caller that takes this must tell when it missed some.
std::vector<Entry> entriesOf(int fd, bool shortBatchEnds)
{
    std::vector<Entry> entries;
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back({entry->d_name, folder});
        }
        if (shortBatchEnds && sizeof buffer - size_t(n) >= kLongestRecord) break;
    }
    return entries;
}

}  // namespace

RegistryFolder::~RegistryFolder()
{
    if (fd_ >= 0) ::close(fd_);
}

RegistryFolder::RegistryFolder(RegistryFolder&& other) noexcept : fd_(other.fd_), listed_(other.listed_)
{
    other.fd_ = -1;
}

RegistryFolder& RegistryFolder::operator=(RegistryFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        listed_ = other.listed_;
        other.fd_ = -1;
    }
    return *this;
}

RegistryFolder RegistryFolder::open(const std::filesystem::path& path)
{
    return RegistryFolder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

RegistryFolder RegistryFolder::child(const std::string& name) const
{
    if (fd_ < 0) return {};
    return RegistryFolder(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

RegistryFolder RegistryFolder::makeChild(const std::string& name, bool* made) const
{
    if (fd_ < 0) return {};
    *made = ::mkdirat(fd_, name.c_str(), 0777) == 0;
    if (!*made && errno != EEXIST) return {};
    return child(name);
}

std::string RegistryFolder::readFile(const std::string& name) const
{
    std::string content;
    if (fd_ < 0) return content;
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return content;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The size the file has as it is opened is the whole of it: the store replaces
        // its files through a rename and never writes into one that is open.
        content.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        content.resize(done);
    }
    ::close(fd);
    return content;
}

std::string RegistryFolder::readFirstLine(const std::string& name) const
{
    std::string content = readFile(name);
    if (const size_t end = content.find('\n'); end != std::string::npos) content.resize(end);
    return content;
}

bool RegistryFolder::writeFileAtomically(const std::string& name, const std::string& content) const
{
    if (fd_ < 0) return false;
    const std::string temp = name + ".new";
    const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
        ::unlinkat(fd_, temp.c_str(), 0);
        return false;
    }
    return true;
}

bool RegistryFolder::removeFile(const std::string& name) const
{
    return fd_ >= 0 && (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT);
}

RegistryFolder::Contents RegistryFolder::contents() const
{
    Contents contents;
    if (fd_ < 0 || (listed_ && ::lseek(fd_, 0, SEEK_SET) != 0)) return contents;
    listed_ = true;
    for (Entry& entry : entriesOf(fd_, false))
        (entry.folder ? contents.folders : contents.others).push_back(std::move(entry.name));
    return contents;
}

bool RegistryFolder::holds(const std::string& name) const
{
    struct stat st;
    return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RegistryFolder::removeTree(const std::string& name) const
{
    if (fd_ < 0) return false;
    // The first listing may stop short (see entriesOf); a folder that it did not empty
    // is listed once more to its end.
    for (const bool whole : {false, true}) {
        if (const RegistryFolder dir = child(name); dir.isOpen()) {
            bool ok = true;
            for (const Entry& entry : entriesOf(dir.fd_, !whole)) {
                if (entry.folder)
                    ok = dir.removeTree(entry.name) && ok;
                else if (::unlinkat(dir.fd_, entry.name.c_str(), 0) != 0 && errno != ENOENT)
                    ok = false;
            }
            if (!ok) return false;
        }
        if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        if (errno != ENOTEMPTY && errno != EEXIST) break;
    }
    // A file or a link of that name.
    return errno == ENOTDIR && (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT);
}
