// PIN pairing over loopback: the host shows a PIN, the test's SRP client pairs with it,
// and every way of pairing without knowing the shown PIN is refused.

#include "airplay/pin_draw_limit.h"
#include "airplay/pin_throttle.h"
#include "airplay/raop.h"
#include "airplay/raop_internal.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/srp_client.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

namespace {

// The receiver's clock in these tests: it moves only when a test moves it.
std::atomic<uint64_t> fake_now{1000000000000ULL};

class PinPairing : public ::testing::Test {
protected:
    void start(ReceiverOptions options = {})
    {
        raop = start_test_receiver(&host, options, &port);
        ASSERT_NE(raop, nullptr);
        raop->clock_ns = [] { return fake_now.load(); };
    }
    // Past any wait that failed guesses or a run of PIN draws can cause.
    static void wait_out_pin_limits() { fake_now += PIN_THROTTLE_MAX_NS; }
    void TearDown() override
    {
        raop_destroy(raop);
        host.receiver_gone = true;
        EXPECT_EQ(host.late_calls, 0);
    }
    // The last non-empty PIN the host was asked to show.
    std::string shown_pin()
    {
        std::lock_guard guard(host.lock);
        for (auto it = host.events.rbegin(); it != host.events.rend(); ++it) {
            if (it->rfind("pin:", 0) == 0 && it->size() > 4) return it->substr(4);
        }
        return {};
    }
    std::string draw_pin(TestClient& client)
    {
        auto response = client.pin_start();
        EXPECT_TRUE(response && response->status == 200);
        return shown_pin();
    }
    // Steps 1 and 2 with `pin`; returns the step-2 status (0 when step 1 already failed).
    int prove(TestClient& client, SrpClient& srp, int* step1_status = nullptr)
    {
        auto one = client.pin_step(pin_step1_body("AA:BB:CC:DD:EE:FF"));
        if (step1_status) *step1_status = one ? one->status : 0;
        if (!one || one->status != 200) return 0;
        auto items = plist_data_items(one->body);
        if (!srp.compute(items["salt"], items["pk"])) return 0;
        auto two = client.pin_step(pin_step2_body(srp.A(), srp.proof()));
        if (!two) return 0;
        if (two->status == 200) server_proof = plist_data_items(two->body)["proof"];
        return two->status;
    }
    RecordingHost host;
    raop_t* raop = nullptr;
    unsigned short port = 0;
    SrpBytes server_proof;
};

TEST_F(PinPairing, ShownPinPairsAndKeysAreExchanged)
{
    start();
    TestClient client;
    ASSERT_TRUE(client.connect(port));
    std::string pin = draw_pin(client);
    ASSERT_EQ(pin.size(), 4u);
    SrpClient srp("AA:BB:CC:DD:EE:FF", pin);
    ASSERT_EQ(prove(client, srp), 200);
    EXPECT_EQ(server_proof, srp.expected_server_proof());

    SrpBytes epk, tag;
    SrpClient::seal(srp.session_key(), client.ed25519_public(), 1, epk, tag);
    auto three = client.pin_step(pin_step3_body(epk, tag));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->status, 200);
    ASSERT_TRUE(three->header("Content-Type"));
    EXPECT_EQ(*three->header("Content-Type"), "application/x-apple-binary-plist");
    auto items = plist_data_items(three->body);
    SrpBytes receiver_key = SrpClient::open(srp.session_key(), items["epk"], items["authTag"]);
    ASSERT_EQ(receiver_key.size(), 32u);
    // The display ended with the success.
    EXPECT_TRUE(host.wait_for("pin:"));
    // The same key the receiver hands out at pair-setup (one client at a time).
    client.close();
    ASSERT_TRUE(host.wait_for("streams_destroyed"));
    TestClient other;
    ASSERT_TRUE(other.connect(port));
    ASSERT_TRUE(other.pair_setup());
    EXPECT_EQ(receiver_key, other.receiver_public_key());
}

// Every row tries to finish PIN pairing without the PIN the host showed.
TEST_F(PinPairing, PairingWithoutTheShownPinIsRefused)
{
    enum Attempt { ZerosWithoutDraw, WrongPin, SpentPinRetried, ZerosAfterSpending, ReplayedProof, KeysWithoutProof };
    const Attempt cases[] = {ZerosWithoutDraw,   WrongPin,      SpentPinRetried,
                             ZerosAfterSpending, ReplayedProof, KeysWithoutProof};
    start();
    for (Attempt attempt : cases) {
        wait_out_pin_limits();
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        int status = 0, step1 = 0;
        switch (attempt) {
            case ZerosWithoutDraw: {
                SrpClient srp("AA:BB:CC:DD:EE:FF", "0000");
                status = prove(client, srp, &step1);
                EXPECT_EQ(step1, 470) << attempt;
                break;
            }
            case WrongPin: {
                std::string pin = draw_pin(client);
                SrpClient srp("AA:BB:CC:DD:EE:FF", pin == "1111" ? "2222" : "1111");
                status = prove(client, srp);
                break;
            }
            case SpentPinRetried:
            case ZerosAfterSpending: {
                std::string pin = draw_pin(client);
                SrpClient wrong("AA:BB:CC:DD:EE:FF", pin == "1111" ? "2222" : "1111");
                EXPECT_EQ(prove(client, wrong), 470) << attempt;
                // A new connection that skips "/pair-pin-start" meets a spent PIN.
                ASSERT_TRUE(client.connect(port));
                SrpClient retry("AA:BB:CC:DD:EE:FF", attempt == SpentPinRetried ? pin : "0000");
                status = prove(client, retry, &step1);
                EXPECT_EQ(step1, 470) << attempt;
                break;
            }
            case ReplayedProof: {
                std::string pin = draw_pin(client);
                SrpClient srp("AA:BB:CC:DD:EE:FF", pin);
                ASSERT_EQ(prove(client, srp), 200);
                auto again = client.pin_step(pin_step2_body(srp.A(), srp.proof()));
                status = again ? again->status : 0;
                break;
            }
            case KeysWithoutProof: {
                draw_pin(client);
                auto one = client.pin_step(pin_step1_body("AA:BB:CC:DD:EE:FF"));
                ASSERT_TRUE(one && one->status == 200);
                SrpBytes epk, tag;
                SrpClient::seal(SrpBytes(40, 0), client.ed25519_public(), 1, epk, tag);
                auto three = client.pin_step(pin_step3_body(epk, tag));
                status = three ? three->status : 0;
                break;
            }
        }
        if (status != 0) {
            EXPECT_EQ(status, 470) << attempt;
        }
        EXPECT_TRUE(client.wait_closed()) << attempt;
    }
}

TEST_F(PinPairing, MalformedStepsAreRefused)
{
    start();
    struct Case {
        const char* name;
        std::string body;
        const char* content_type;
    };
    const Case cases[] = {
        {"other method", pin_step1_body("AA:BB", "srp"), "application/x-apple-binary-plist"},
        {"25-character user", pin_step1_body(std::string(25, 'u')), "application/x-apple-binary-plist"},
        {"not a plist", "garbage", "application/x-apple-binary-plist"},
        {"no plist type", pin_step1_body("AA:BB"), "application/octet-stream"},
        {"19-byte proof", pin_step2_body(SrpBytes(256, 3), SrpBytes(19, 1)), "application/x-apple-binary-plist"},
        {"short epk", pin_step3_body(SrpBytes(31, 1), SrpBytes(16, 1)), "application/x-apple-binary-plist"},
        {"no known keys", pin_step2_body({}, {}).substr(0, 0) + pin_step3_body(SrpBytes(32, 1), {}),
         "application/x-apple-binary-plist"},
    };
    for (const Case& c : cases) {
        // Each attempt a while after the last, as a sender's user makes them.
        wait_out_pin_limits();
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        draw_pin(client);
        auto response = client.request("POST", "/pair-setup-pin", {{"Content-Type", c.content_type}}, c.body);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, 470) << c.name;
        EXPECT_EQ(response->reason, "Client Authentication Failure") << c.name;
        EXPECT_TRUE(client.wait_closed()) << c.name;
    }
    EXPECT_TRUE(host.wait_for("log:failed to create user, err = -1"));
}

TEST_F(PinPairing, FixedPinIsShownModuloTenThousandAndOutlivesAFailure)
{
    start();
    raop_set_plist(raop, "pin", 11234);
    for (int round = 0; round < 2; ++round) {
        wait_out_pin_limits();
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        EXPECT_EQ(draw_pin(client), "1234");
        SrpClient srp("AA:BB:CC:DD:EE:FF", round == 0 ? "9999" : "1234");
        EXPECT_EQ(prove(client, srp), round == 0 ? 470 : 200) << round;
    }
}

// Guessing the PIN again and again: each failed guess from a host makes it wait twice as long
// as the one before (up to the cap) before a proof of it is checked again; during the wait
// even the right PIN is answered as a wrong one, and a passed proof clears the wait. Another
// host does not wait for this one.
TEST_F(PinPairing, FailedGuessesFromAHostWaitLongerEachTime)
{
    start();
    raop_set_plist(raop, "pin", 11234);
    const uint64_t second = 1000000000ULL;
    auto guess = [&](const char* pin, const char* from = "127.0.0.1") {
        int before = host.count("connection_closed");
        TestClient client;
        EXPECT_TRUE(client.connect(port, from));
        draw_pin(client);
        SrpClient srp("AA:BB:CC:DD:EE:FF", pin);
        int status = prove(client, srp);
        client.close();
        // Each guess starts on a receiver that let the last guesser go. An unpaired client is
        // never reported connected, so its end shows only as its connection closing.
        std::unique_lock guard(host.lock);
        bool gone = host.changed.wait_for(guard, std::chrono::seconds(5), [&] {
            return std::count(host.events.begin(), host.events.end(), "connection_closed") > before;
        });
        EXPECT_TRUE(gone) << "the receiver kept the guesser's connection";
        return status;
    };
    auto refusals = [&] { return host.count("log:Client Authentication Failure (client proof not validated)"); };

    EXPECT_EQ(guess("9999"), 470);
    fake_now += second - 1;
    EXPECT_EQ(guess("1234"), 470) << "one second after the first failure";
    fake_now += 1;
    EXPECT_EQ(guess("9999"), 470);
    EXPECT_EQ(guess("1234", "127.0.0.2"), 200) << "another host does not wait";
    fake_now += 2 * second - 1;
    int before = refusals();
    EXPECT_EQ(guess("1234"), 470) << "two seconds after the second failure";
    EXPECT_EQ(refusals(), before + 1) << "a waiting host is answered as a wrong PIN is";
    fake_now += 1;
    EXPECT_EQ(guess("1234"), 200);

    // The pass cleared the record: one failure waits one second again.
    EXPECT_EQ(guess("9999"), 470);
    fake_now += second;
    EXPECT_EQ(guess("1234"), 200);

    // However many failures, the wait stops growing at the cap.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(guess("9999"), 470);
        fake_now += PIN_THROTTLE_MAX_NS;
    }
    EXPECT_EQ(guess("9999"), 470);
    fake_now += PIN_THROTTLE_MAX_NS - 1;
    EXPECT_EQ(guess("1234"), 470);
    fake_now += 1;
    EXPECT_EQ(guess("1234"), 200);
}

// A host asking for PINs as fast as it can: a few are drawn at once, then one a second,
// and the display gets no prompt beyond them. Meanwhile every request is answered as before
// and the PIN on show pairs; with none on show the request is refused. Each host has its own
// allowance.
TEST_F(PinPairing, PinDrawsFromAHostAreLimited)
{
    start();
    auto prompts = [&] {
        std::lock_guard guard(host.lock);
        return std::count_if(host.events.begin(), host.events.end(),
                             [](const std::string& e) { return e.rfind("pin:", 0) == 0 && e.size() > 4; });
    };
    TestClient asker;
    ASSERT_TRUE(asker.connect(port));
    for (int i = 0; i < 50; ++i) {
        auto answer = asker.pin_start();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
    }
    EXPECT_EQ(prompts(), PIN_DRAW_BURST);
    SrpClient srp("AA:BB:CC:DD:EE:FF", shown_pin());
    EXPECT_EQ(prove(asker, srp), 200) << "the PIN on show is the one that pairs";

    // The PIN is spent and the host's allowance used up: refused, without a prompt, until it
    // has come back a second after the first draw.
    auto ask = [&](const char* from) {
        TestClient client;
        EXPECT_TRUE(client.connect(port, from));
        auto answer = client.pin_start();
        return answer ? answer->status : 0;
    };
    fake_now += PIN_DRAW_INTERVAL_NS - 1;
    EXPECT_EQ(ask("127.0.0.1"), 503);
    EXPECT_EQ(prompts(), PIN_DRAW_BURST);
    EXPECT_EQ(ask("127.0.0.2"), 200) << "another host draws on its own allowance";
    EXPECT_EQ(prompts(), PIN_DRAW_BURST + 1);
    fake_now += 1;
    EXPECT_EQ(ask("127.0.0.1"), 200);
    EXPECT_EQ(prompts(), PIN_DRAW_BURST + 2);
}

}  // namespace

namespace {

// The throttle on its own, with time as plain numbers: hosts are 4-byte addresses.
struct Address {
    unsigned char bytes[4];
};

Address host_number(int n)
{
    return {
        {10, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)}};
}

constexpr uint64_t kSecond = 1000000000ULL;

TEST(PinThrottle, OneHostWaitsTwiceAsLongAfterEachFailureAndAPassClearsIt)
{
    pin_throttle_t throttle{};
    const Address a = host_number(1);
    uint64_t now = 1000 * kSecond, wait = PIN_THROTTLE_FIRST_NS;
    for (int failure = 0; failure < 12; ++failure) {
        ASSERT_FALSE(pin_throttle_waiting(&throttle, a.bytes, 4, now)) << failure;
        pin_throttle_failed(&throttle, a.bytes, 4, now);
        EXPECT_TRUE(pin_throttle_waiting(&throttle, a.bytes, 4, now + wait - 1)) << failure;
        EXPECT_FALSE(pin_throttle_waiting(&throttle, host_number(2).bytes, 4, now)) << "another host waits for nothing";
        now += wait;
        wait = std::min(wait * 2, PIN_THROTTLE_MAX_NS);
    }
    pin_throttle_passed(&throttle, a.bytes, 4);
    pin_throttle_failed(&throttle, a.bytes, 4, now);
    EXPECT_TRUE(pin_throttle_waiting(&throttle, a.bytes, 4, now + PIN_THROTTLE_FIRST_NS - 1));
    EXPECT_FALSE(pin_throttle_waiting(&throttle, a.bytes, 4, now + PIN_THROTTLE_FIRST_NS)) << "the pass cleared it";
}

struct RotationCase {
    const char* name;
    int hosts;
};

void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.name;
}

class PinThrottleRotation : public ::testing::TestWithParam<RotationCase> {};

// A guesser that takes address after address, each time it may, for ten minutes: each host
// with a record of its own and the hosts beyond the table together are slowed down as one host
// alone is, so the guesses stay a few per record instead of one per address and try.
TEST_P(PinThrottleRotation, TakingAddressAfterAddressDoesNotEscapeTheWait)
{
    const int hosts = GetParam().hosts;
    pin_throttle_t throttle{};
    const uint64_t start = 1000 * kSecond, step = kSecond / 4, span = 600 * kSecond;
    int guesses = 0;
    for (uint64_t now = start; now < start + span; now += step) {
        for (int h = 0; h < hosts; ++h) {
            const Address a = host_number(h);
            if (pin_throttle_waiting(&throttle, a.bytes, 4, now)) continue;
            pin_throttle_failed(&throttle, a.bytes, 4, now);
            ++guesses;
        }
    }
    // One host alone in ten minutes: waits of 1, 2, 4 ... 256 s, then the 300 s cap.
    int alone = 0;
    for (uint64_t waited = 0, wait = PIN_THROTTLE_FIRST_NS; waited < span; ++alone) {
        waited += wait;
        wait = std::min(wait * 2, PIN_THROTTLE_MAX_NS);
    }
    const int records = std::min(hosts, PIN_THROTTLE_HOSTS) + (hosts > PIN_THROTTLE_HOSTS ? 1 : 0);
    EXPECT_LE(guesses, records * alone) << guesses << " guesses of " << hosts * (span / step) << " tries";
    EXPECT_GE(guesses, std::min(hosts, PIN_THROTTLE_HOSTS) * (alone - 1)) << "each host is slowed, not shut out";
}

INSTANTIATE_TEST_SUITE_P(Hosts, PinThrottleRotation,
                         ::testing::Values(RotationCase{"OneHost", 1}, RotationCase{"AsManyAsTheTable", 32},
                                           RotationCase{"FortyHosts", 40}, RotationCase{"TwoHundredHosts", 200}),
                         [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

class PinDrawRotation : public ::testing::TestWithParam<RotationCase> {};

// Hosts asking for a PIN four times a second for a minute: each host with a record of its
// own, and the hosts beyond the table together, draw a burst and then one PIN a second, so
// taking address after address gives no more draws than one allowance per record.
TEST_P(PinDrawRotation, TakingAddressAfterAddressDoesNotMultiplyDraws)
{
    const int hosts = GetParam().hosts;
    pin_draw_limit_t limit{};
    const uint64_t start = 1000 * kSecond, step = kSecond / 4, span = 60 * kSecond;
    int draws = 0;
    for (uint64_t now = start; now < start + span; now += step) {
        for (int h = 0; h < hosts; ++h) draws += pin_draw_take(&limit, host_number(h).bytes, 4, now);
    }
    const int alone = PIN_DRAW_BURST + static_cast<int>(span / PIN_DRAW_INTERVAL_NS);
    const int records = std::min(hosts, PIN_DRAW_HOSTS) + (hosts > PIN_DRAW_HOSTS ? 1 : 0);
    EXPECT_LE(draws, records * alone) << draws << " draws of " << hosts * (span / step) << " tries";
    EXPECT_GE(draws, std::min(hosts, PIN_DRAW_HOSTS) * (alone - 1)) << "each host is limited, not shut out";
}

INSTANTIATE_TEST_SUITE_P(Hosts, PinDrawRotation,
                         ::testing::Values(RotationCase{"OneHost", 1}, RotationCase{"AsManyAsTheTable", 32},
                                           RotationCase{"FortyHosts", 40}, RotationCase{"TwoHundredHosts", 200}),
                         [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// Hosts beyond a full table, and addresses the table cannot hold, share one allowance; a
// record whose host's allowance is whole again goes to a newcomer.
TEST(PinDrawLimit, HostsBeyondAFullTableShareOneAllowance)
{
    pin_draw_limit_t limit{};
    const uint64_t now = 1000 * kSecond;
    for (int h = 0; h < PIN_DRAW_HOSTS; ++h) ASSERT_TRUE(pin_draw_take(&limit, host_number(h).bytes, 4, now)) << h;
    const Address x = host_number(100), y = host_number(101);
    for (int i = 0; i < PIN_DRAW_BURST; ++i) EXPECT_TRUE(pin_draw_take(&limit, x.bytes, 4, now)) << i;
    EXPECT_FALSE(pin_draw_take(&limit, x.bytes, 4, now));
    EXPECT_FALSE(pin_draw_take(&limit, y.bytes, 4, now)) << "the allowance is shared";
    EXPECT_FALSE(pin_draw_take(&limit, nullptr, 0, now)) << "so is that of an address without a record";
    EXPECT_TRUE(pin_draw_take(&limit, host_number(0).bytes, 4, now)) << "own records go on";

    // A second on, the hosts that drew once have their allowance whole again: y takes a
    // record and draws a whole burst, more than the shared allowance holds by then.
    const uint64_t later = now + PIN_DRAW_INTERVAL_NS;
    for (int i = 0; i < PIN_DRAW_BURST; ++i) EXPECT_TRUE(pin_draw_take(&limit, y.bytes, 4, later)) << i;
    EXPECT_FALSE(pin_draw_take(&limit, y.bytes, 4, later));
}

// Hosts beyond a full table share one wait: a host that never failed waits with the others,
// a pass by one of them clears it, and a record whose host stayed away is handed on.
TEST(PinThrottle, HostsBeyondAFullTableShareOneWait)
{
    pin_throttle_t throttle{};
    const uint64_t now = 1000 * kSecond;
    for (int h = 0; h < PIN_THROTTLE_HOSTS; ++h) pin_throttle_failed(&throttle, host_number(h).bytes, 4, now);
    const Address x = host_number(100), y = host_number(101), z = host_number(102);
    EXPECT_FALSE(pin_throttle_waiting(&throttle, x.bytes, 4, now));
    pin_throttle_failed(&throttle, x.bytes, 4, now);
    EXPECT_TRUE(pin_throttle_waiting(&throttle, y.bytes, 4, now + kSecond - 1)) << "the wait is shared";
    pin_throttle_failed(&throttle, y.bytes, 4, now + kSecond);
    EXPECT_TRUE(pin_throttle_waiting(&throttle, x.bytes, 4, now + 3 * kSecond - 1)) << "and doubles";
    EXPECT_FALSE(pin_throttle_waiting(&throttle, host_number(0).bytes, 4, now + kSecond)) << "own records go on";
    pin_throttle_passed(&throttle, z.bytes, 4);
    EXPECT_FALSE(pin_throttle_waiting(&throttle, x.bytes, 4, now + kSecond)) << "a pass clears the shared wait";

    // Long after their waits ended, the first hosts' records go to newcomers.
    const uint64_t later = now + kSecond + PIN_THROTTLE_MAX_NS;
    pin_throttle_failed(&throttle, z.bytes, 4, later);
    EXPECT_TRUE(pin_throttle_waiting(&throttle, z.bytes, 4, later + kSecond - 1));
    EXPECT_FALSE(pin_throttle_waiting(&throttle, x.bytes, 4, later)) << "z took a record, not the shared wait";
}

}  // namespace
