#include "airplay/crypto_key_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The receiver stores its key without a pass phrase, so a key under one is somebody
// else's. Without this answer libcrypto would ask for the pass phrase on the terminal the
// program was started from, and the receiver's start would wait for whoever sits there.
int refuse_pass_phrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

}  // namespace

EVP_PKEY* crypto_read_key_file(const char* path, bool* unusable)
{
    *unusable = false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    bool asked = false;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, refuse_pass_phrase, &asked);
    std::fclose(file);
    ERR_clear_error();
    if (!key && asked) {
        *unusable = true;
        return nullptr;
    }
    if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        // Another program's key: neither usable nor ours to overwrite.
        EVP_PKEY_free(key);
        *unusable = true;
        return nullptr;
    }
    return key;
}

bool crypto_write_key_file(const char* path, EVP_PKEY* key)
{
    // The key goes to a private file beside the target, which then replaces it whole: a
    // crash or a reader in between never meets a half-written key, and the key is never
    // readable by others, whatever rights an older file had.
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.XXXXXX", path) >= static_cast<int>(sizeof temp)) return false;
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        unlink(temp);
        return false;
    }
    ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        ERR_clear_error();
        unlink(temp);
    }
    return ok;
}
