#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// Re-verification of a downloaded installer right before it is started. The
// download is read once, through a read-only descriptor, in 64 KiB blocks; every
// block is hashed and written to a private copy that only this user can read and
// run (created 0600 in `folder`, then 0500). When length and digest match, the
// copy is reopened read-only and held, so the bytes that will run are exactly the
// bytes that were verified, whatever happens to the download afterwards.
// Runs on the calling thread and blocks it; no Qt event is processed.
struct InstallerCopy {
    enum Outcome {
        Verified,        // `fd` holds the copy at `path`
        Interrupted,     // `stop` said so; nothing is left behind
        OutputsStarted,  // likewise
        OpenFailed,      // the download could not be opened; `openError` in Win32 numbering
        CopyFailed,      // the private copy could not be created or written
        Mismatch,        // read error, wrong length or wrong digest
    };
    Outcome outcome = Mismatch;
    uint32_t openError = 0;
    int fd = -1;
    QString path;
};

// Asked between blocks: 0 go on, 1 stop (thread shutting down), 2 outputs started.
using InstallerCopyStop = std::function<int()>;

InstallerCopy installer_copy_verified(const QString& download, const QString& folder, int64_t size,
                                      const QByteArray& sha256, const InstallerCopyStop& stop);

// Closes the held copy; removes it unless it was started.
void installer_copy_release(int* fd, QString* path, bool remove);
