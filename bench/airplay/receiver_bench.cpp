// Request throughput of the receiver on loopback, pair-verify and PIN-pairing handshakes,
// and a raw TCP echo on the same loop as the ceiling.

#include "airplay/raop.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/test_client.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct RunningReceiver {
    RecordingHost host;
    raop_t* raop = nullptr;
    unsigned short port = 0;
    explicit RunningReceiver(const ReceiverOptions& options = {}) { raop = start_test_receiver(&host, options, &port); }
    ~RunningReceiver() { raop_destroy(raop); }
};

void requests(benchmark::State& state, const char* method, const char* url, const TestHeaders& headers,
              const std::string& body)
{
    RunningReceiver receiver;
    int connections = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        clients.back()->connect(receiver.port);
    }
    // One client at a time is admitted, and an unpaired one gives way to the next client
    // that connects, so only the one-connection run measures served requests; "refused"
    // counts 409 answers, which a single admitted client never gets.
    int64_t refused = 0;
    for (auto _ : state) {
        for (auto& client : clients) {
            auto response = client->request(method, url, headers, body);
            if (!response) {
                state.SkipWithError("no response");
                return;
            }
            refused += response->status == 409;
        }
    }
    state.SetItemsProcessed(state.iterations() * connections);
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

void BM_Options(benchmark::State& state)
{
    requests(state, "OPTIONS", "*", {}, "");
}
void BM_GetParameter(benchmark::State& state)
{
    requests(state, "GET_PARAMETER", "rtsp://bench/1", {{"Content-Type", "text/parameters"}}, "volume\r\n");
}

void BM_PairVerify(benchmark::State& state)
{
    RunningReceiver receiver;
    TestClient client;
    client.connect(receiver.port);
    client.pair_setup();
    for (auto _ : state) {
        auto first = client.pair_verify_step1();
        auto second = client.pair_verify_step2();
        if (!first || !second || second->status != 200) {
            state.SkipWithError("pair-verify failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The PIN receiver's clock: a host gets a few PINs at once and then one a second, so the
// clock moves a second on before each pairing, as for a sender pairing once a second, and
// every pairing draws a PIN as the first one does.
std::atomic<uint64_t> pin_clock_ns{1000000000000ULL};

// One whole PIN pairing: "/pair-pin-start", SRP-6a (both sides' 2048-bit arithmetic, the
// test client's included) and the key exchange.
bool pin_pairing(RunningReceiver& receiver, TestClient& client)
{
    pin_clock_ns += PIN_DRAW_INTERVAL_NS;
    if (!client.pin_start()) return false;
    std::string pin;
    {
        std::lock_guard guard(receiver.host.lock);
        for (auto it = receiver.host.events.rbegin(); it != receiver.host.events.rend() && pin.empty(); ++it)
            if (it->rfind("pin:", 0) == 0 && it->size() == 8) pin = it->substr(4);
        receiver.host.events.clear();
    }
    SrpClient srp("AA:BB:CC:DD:EE:FF", pin);
    auto one = client.pin_step(pin_step1_body("AA:BB:CC:DD:EE:FF"));
    if (!one || one->status != 200) return false;
    auto items = plist_data_items(one->body);
    if (!srp.compute(items["salt"], items["pk"])) return false;
    auto two = client.pin_step(pin_step2_body(srp.A(), srp.proof()));
    if (!two || two->status != 200) return false;
    SrpBytes epk, tag;
    SrpClient::seal(srp.session_key(), client.ed25519_public(), 1, epk, tag);
    auto three = client.pin_step(pin_step3_body(epk, tag));
    return three && three->status == 200;
}

// PIN pairings per second, with the pair-verify handshake timed in the same run as the
// reference: "pin_vs_verify" is the PIN rate divided by the pair-verify rate.
void BM_PinPairing(benchmark::State& state)
{
    ReceiverOptions options;
    options.timeouts.connection_lifetime_ns = UINT64_MAX / 2;  // a connection outlives that clock
    RunningReceiver receiver(options);
    receiver.raop->clock_ns = [] { return pin_clock_ns.load(); };
    TestClient client;
    client.connect(receiver.port);
    for (auto _ : state) {
        if (!pin_pairing(receiver, client)) {
            state.SkipWithError("PIN pairing failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    auto pin_started = std::chrono::steady_clock::now();
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) pin_pairing(receiver, client);
    double pin_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pin_started).count();
    RunningReceiver reference;
    TestClient verifier;
    verifier.connect(reference.port);
    verifier.pair_setup();
    auto verify_started = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        verifier.pair_verify_step1();
        verifier.pair_verify_step2();
    }
    double verify_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_started).count();
    state.counters["pin_per_s"] = rounds / pin_seconds;
    state.counters["verify_per_s"] = rounds / verify_seconds;
    state.counters["pin_vs_verify"] = verify_seconds / pin_seconds;
}

void BM_TcpEchoCeiling(benchmark::State& state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    std::thread echo([listener] {
        int fd = accept(listener, nullptr, nullptr);
        char buffer[1024];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        close(fd);
    });
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    char buffer[1024];
    for (auto _ : state) {
        send(client, request.data(), request.size(), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < request.size()) {
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(client);
    echo.join();
    close(listener);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Several unpaired connections in turn would close one another (each gives way to the
// next), so requests are timed over one connection.
BENCHMARK(BM_Options)->Arg(1)->UseRealTime();
BENCHMARK(BM_GetParameter)->Arg(1)->UseRealTime();
BENCHMARK(BM_PairVerify)->UseRealTime();
BENCHMARK(BM_PinPairing)->UseRealTime();
BENCHMARK(BM_TcpEchoCeiling)->UseRealTime();
