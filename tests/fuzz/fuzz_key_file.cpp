// The AirPlay receiver's identity key file, read when a channel starts its receiver: any
// program of the user can write it. Whatever it holds, the start reads it without asking
// anyone for a pass phrase, and then:
//   - an Ed25519 key in it is the identity, and the file stays as it was;
//   - a key of another kind, or one under a pass phrase, is not the receiver's to use or
//     to overwrite: no identity, and the file stays as it was;
//   - anything else is replaced by a new identity, stored for the owner only, with nothing
//     left beside it, and the file then reads back as that identity.
// What the file holds is told by libcrypto's own PEM reading of the same bytes from memory,
// with a pass-phrase callback that gives none.
//
// Input: the file's bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "airplay/crypto.h"
#include "airplay/pairing.h"
#include "tests/fuzz/fuzz_scratch.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Where a pass phrase would be asked for: a reader at a terminal would wait for it.
int asked_at_terminal(UI*, UI_STRING*)
{
    std::fprintf(stderr, "reading the key file asked for a pass phrase\n");
    std::abort();
}

struct World {
    World() : method(UI_create_method("fuzz: nobody to ask"))
    {
        if (!method || UI_method_set_reader(method, asked_at_terminal) != 0) std::abort();
        UI_set_default_method(method);
    }
    ~World()
    {
        UI_set_default_method(UI_OpenSSL());
        UI_destroy_method(method);
    }
    UI_METHOD* method;
    FuzzScratch scratch{"fuzz-key-file"};
};

enum class Holds { Nothing, Identity, OtherKey, Locked };

struct Reading {
    Holds holds = Holds::Nothing;
    std::array<uint8_t, ED25519_KEY_SIZE> identity{};
};

int no_pass_phrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

// libcrypto's reading of the bytes as the receiver reads its file, through a stream that
// can go back: after a failed attempt libcrypto reads the key again from where it started.
Reading read_as_pem(const std::string& bytes)
{
    Reading reading;
    if (bytes.empty()) return reading;
    bool asked = false;
    FILE* in = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!in) std::abort();
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, no_pass_phrase, &asked);
    std::fclose(in);
    ERR_clear_error();
    if (key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) {
        size_t length = reading.identity.size();
        if (EVP_PKEY_get_raw_public_key(key, reading.identity.data(), &length) != 1) std::abort();
        reading.holds = Holds::Identity;
    } else if (key) {
        reading.holds = Holds::OtherKey;
    } else if (asked) {
        reading.holds = Holds::Locked;
    }
    EVP_PKEY_free(key);
    return reading;
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "the key file: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path path = world.scratch.path() / "airplay.key";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0644);

    const Reading before = read_as_pem(bytes);
    int fresh = -1;
    pairing_t* pairing = pairing_init_generate("0A:1B:2C:3D:4E:5F", path.c_str(), &fresh);
    std::array<uint8_t, ED25519_KEY_SIZE> identity{};
    if (pairing) pairing_get_public_key(pairing, identity.data());
    pairing_destroy(pairing);

    const std::string after = slurp(path);
    int entries = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(world.scratch.path())) ++entries;
    check(entries == 1, "something was left beside it");
    switch (before.holds) {
        case Holds::Identity:
            check(pairing && fresh == 0 && identity == before.identity, "its identity was not the one it holds");
            check(after == bytes, "a file holding an identity was changed");
            break;
        case Holds::OtherKey:
        case Holds::Locked:
            check(!pairing && fresh == 0, "a key that is not the receiver's was used");
            check(after == bytes, "a key that is not the receiver's was overwritten");
            break;
        case Holds::Nothing: {
            check(pairing && fresh == 1, "a file without a key was not replaced by a new identity");
            const Reading stored = read_as_pem(after);
            check(stored.holds == Holds::Identity && stored.identity == identity,
                  "the stored identity reads back "
                  "otherwise");
            struct stat info {};
            check(::stat(path.c_str(), &info) == 0 && (info.st_mode & 0777) == 0600,
                  "the new identity can be read by others");
            break;
        }
    }
    return 0;
}
