/*
 * Copies a downloaded installer into a private temporary file while hashing it, and hands out a
 * read-only descriptor to the copy only when both length and SHA-256 match. A Work object owns
 * both descriptors and the copy's name, so every early return closes them and unlinks a partial
 * copy. The success path clears those members before Work is destroyed, which passes them to the
 * caller. The stop callback is polled before each block so the caller can abort between reads, and
 * installer_copy_release later closes the held descriptor and removes the copy if asked.
 */
#include "updates/installer_copy.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBlock = 65536;

// Maps the errno of the failed open to the Win32 number the caller reports; every errno not listed
// is reported as 32.
uint32_t win32_error(int errnoValue)
{
    switch (errnoValue) {
        case ENOENT:
        case ENOTDIR:
            return 2;  // file not found
        case EACCES:
        case EPERM:
            return 5;  // access denied
        case ELOOP:
            return 1921;  // the name cannot be resolved
        default:
            return 32;  // in use by another process
    }
}

// Loops because write may accept fewer bytes than asked, e.g. 65536 bytes written as 40000 and
// then 25536 takes two passes; EINTR is retried, and any other zero or negative result ends the
// copy as a failure.
bool write_all(int fd, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= n;
    }
    return true;
}

// Owns the descriptors and the copy's name until the result is handed out.
struct Work {
    int source = -1;
    int copy = -1;
    QByteArray copyPath;
    // Runs on every return from installer_copy_verified; the success path sets copy to -1 and
    // clears copyPath first, so the handed-out descriptor and file survive.
    ~Work()
    {
        if (source >= 0) ::close(source);
        if (copy >= 0) ::close(copy);
        if (!copyPath.isEmpty()) ::unlink(copyPath.constData());
    }
};

}  // namespace

InstallerCopy installer_copy_verified(const QString& download, const QString& folder, int64_t size,
                                      const QByteArray& sha256, const InstallerCopyStop& stop)
{
    InstallerCopy result;
    Work work;
    // O_NOFOLLOW makes the open fail when the download's final name is a symbolic link; that
    // failure (ELOOP) is reported as 1921.
    work.source = ::open(QFile::encodeName(download).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (work.source < 0) {
        result.outcome = InstallerCopy::OpenFailed;
        result.openError = win32_error(errno);
        return result;
    }
    ::posix_fadvise(work.source, 0, 0, POSIX_FADV_SEQUENTIAL);

    // mkostemps replaces the six X characters, and the suffix length 4 keeps the trailing ".exe"
    // in place.
    QByteArray pattern = QFile::encodeName(folder) + "/installer-launch-XXXXXX.exe";
    work.copy = ::mkostemps(pattern.data(), 4, O_CLOEXEC);  // mode 0600
    if (work.copy < 0) {
        result.outcome = InstallerCopy::CopyFailed;
        return result;
    }
    // Recorded only after the file exists, so the Work destructor unlinks only a file this call
    // created.
    work.copyPath = pattern;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kBlock, Qt::Uninitialized);
    int64_t total = 0;
    for (;;) {
        // Polled before every read, including the one that finds end of file; an empty callback
        // counts as 0, go on.
        switch (stop ? stop() : 0) {
            case 1:
                result.outcome = InstallerCopy::Interrupted;
                return result;
            case 2:
                result.outcome = InstallerCopy::OutputsStarted;
                return result;
            default:
                break;
        }
        const ssize_t n = ::read(work.source, buffer.data(), kBlock);
        // An interrupted read is retried, going back through the stop check first.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return result;  // Mismatch: a read error
        if (n == 0) break;
        total += n;
        // Stops as soon as the running total passes the expected size, so an oversized download is
        // never read to its end; the outcome stays the default Mismatch.
        if (total > size) return result;
        hash.addData(QByteArrayView(buffer.constData(), n));
        if (!write_all(work.copy, buffer.constData(), n)) {
            result.outcome = InstallerCopy::CopyFailed;
            return result;
        }
    }
    // A short file (total below size) also ends here as Mismatch, as does a wrong digest.
    if (total != size || hash.result() != sha256) return result;

    // A program cannot be started while a descriptor still holds it open for
    // writing, so the held descriptor is a fresh read-only one.
    if (::fsync(work.copy) != 0 || ::fchmod(work.copy, S_IRUSR | S_IXUSR) != 0) {
        result.outcome = InstallerCopy::CopyFailed;
        return result;
    }
    ::close(work.copy);
    // Reopens the same name read-only; O_NOFOLLOW refuses it if the name now points through a
    // symbolic link.
    work.copy = ::open(work.copyPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (work.copy < 0) {
        result.outcome = InstallerCopy::CopyFailed;
        return result;
    }
    result.outcome = InstallerCopy::Verified;
    result.fd = work.copy;
    result.path = QFile::decodeName(work.copyPath);
    // Clearing these two members hands ownership to the result, so the Work destructor neither
    // closes nor unlinks the verified copy.
    work.copy = -1;
    work.copyPath.clear();
    return result;
}

void installer_copy_release(int* fd, QString* path, bool remove)
{
    // Both outputs are reset to -1 and empty, so a repeated call closes and removes nothing.
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
    // remove is false when the installer was started from the copy, which then stays on disk.
    if (remove && !path->isEmpty()) QFile::remove(*path);
    path->clear();
}
