// Requests of a sender that has paired: on a loopback connection to a running receiver (test
// FairPlay module) the harness runs pair-setup, pair-verify and both fp-setup steps as a
// sender does, then writes the input as it is and closes its side. The receiver answers
// what it parses (SETUP with its keys and streams, RECORD, FLUSH, parameters, feedback,
// OPTIONS, TEARDOWN, pairing again) and closes the connection at the end of the input;
// the next input pairs anew.
#include "airplay/raop.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/fuzzed_receiver.h"
#include "tests/airplay/test_client.h"
#include "tests/fuzz/quiet_stdout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void drop_line(void*, int, const char*) {}

struct Server {
    Server()
    {
        fuzz_quiet_stdout();
        raop_t* r = receiver.raop();
        if (!r) std::abort();
        raop_set_advertisement(r, test_advertisement());
        raop_set_log_level(r, 8);
        raop_set_log_callback(r, drop_line, nullptr);
        if (raop_start_httpd(r, &port) != 1) std::abort();
        raop_set_port(r, port);
    }
    ~Server() { raop_stop_httpd(receiver.raop()); }

    FuzzedReceiver receiver{"fuzz-paired.key"};
    unsigned short port = 0;
};

void expect(bool ok, const char* step)
{
    if (ok) return;
    std::fprintf(stderr, "the harness's own %s failed\n", step);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    server.receiver.forgetEvents();
    TestClient client;
    expect(client.connect(server.port), "connection");
    auto ok = [](const std::optional<TestResponse>& response) { return response && response->status == 200; };
    expect(ok(client.pair_setup()), "pair-setup");
    expect(ok(client.pair_verify_step1()), "pair-verify step 1");
    expect(ok(client.pair_verify_step2()), "pair-verify step 2");
    expect(ok(client.fp_setup({0x46, 0x50, 0x4c, 0x59, 3, 1, 1, 0, 0, 0, 0, 4, 2, 0, 0, 0})), "fp-setup step 1");
    expect(ok(client.fp_setup(std::vector<unsigned char>(164, 7))), "fp-setup step 2");
    client.send_raw(std::string(reinterpret_cast<const char*>(data), size));
    client.finish_sending();
    expect(client.wait_closed(20000), "wait for the receiver to close");
    return 0;
}
