// Bounded fixed-seed mutation of what arrives on the receiver's sockets while its threads
// run: timing replies, audio control and data datagrams, the mirror stream's framing and
// dispatch (streaming-information property lists included), and the server's receive
// loop with requests split across reads and the switch to reverse HTTP. Each ends with
// the component still answering, or ended cleanly, under the sanitizers.

#include "airplay/logger.h"
#include "airplay/raop.h"
#include "airplay/raop_ntp.h"
#include "airplay/raop_rtp.h"
#include "airplay/raop_rtp_mirror.h"
#include "tests/airplay/loopback_udp.h"
#include "tests/airplay/mirror_sender.h"
#include "tests/airplay/receiver_fixture.h"
#include "tests/airplay/stream_host.h"
#include "tests/airplay/test_client.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Text = std::string;

// Each call applies 1 to 6 random edits: overwriting a byte, inserting a byte, erasing 1 to 8
// bytes (erase stops at the end), or duplicating up to 31 bytes in place. On empty text, only the
// inserting edits change anything.
Text mutate(Text text, std::mt19937& rng)
{
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
        size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 4) {
            case 0:
                if (!text.empty()) text[at] = static_cast<char>(rng());
                break;
            case 1:
                text.insert(at, 1, static_cast<char>(rng()));
                break;
            case 2:
                if (!text.empty()) text.erase(at, 1 + rng() % 8);
                break;
            default:
                text.insert(at, text.substr(at, rng() % 32));
        }
    }
    return text;
}

// Writes value big-endian in the given number of bytes. For example, 0x1234 in 2 bytes puts 0x12
// at at and 0x34 at at+1. The text must already be long enough.
void put_be(Text& text, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        text[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

TEST(NetworkMutation, TimingThreadTakesMutatedReplies)
{
    int peer_fd = -1;
    unsigned short peer_port = 0;
    peer_fd = loopback_udp_open(&peer_port);
    ASSERT_GE(peer_fd, 0);
    logger_t* logger = logger_init();
    logger_set_level(logger, 8);
    int protocol = 0;
    // The timing module sends its requests to peer_port on loopback, so this test's socket plays
    // the timing server.
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, peer_port, &protocol);
    ASSERT_NE(ntp, nullptr);
    unsigned short local_port = 0;
    raop_ntp_start(ntp, &local_port);
    std::mt19937 rng(113);
    int answered = 0;
    for (int request = 0; request < 6; ++request) {
        pollfd p{peer_fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << request;
        unsigned char buffer[64];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t got = recvfrom(peer_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        // Each request must be exactly 32 bytes. Its contents are copied into every reply, so the
        // replies refer to the request they answer.
        ASSERT_EQ(got, 32);
        for (int k = 0; k < 25; ++k) {
            Text reply = timing_reply(buffer, static_cast<uint64_t>(rng()) << 8);
            // Every fifth reply (k of 0, 5, 10, ...) stays well formed. The other 20 of each 25
            // are mutated.
            if (k % 5) reply = mutate(reply, rng);
            sendto(peer_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
            ++answered;
        }
    }
    // Six requests times 25 replies gives 150.
    EXPECT_EQ(answered, 150);
    raop_ntp_stop(ntp);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
    close(peer_fd);
}

TEST(NetworkMutation, AudioThreadTakesMutatedDatagrams)
{
    const unsigned char key[16] = {1}, iv[16] = {2};
    StreamHost host;
    raop_host_callbacks_t callbacks = stream_callbacks(&host);
    logger_t* logger = logger_init();
    logger_set_level(logger, 8);
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
    raop_rtp_t* rtp = raop_rtp_init(logger, &callbacks, ntp, "127.0.0.1", 4, key, iv);
    ASSERT_NE(rtp, nullptr);
    unsigned short sender_control = 0, sender_data = 0;
    int control = loopback_udp_open(&sender_control), data = loopback_udp_open(&sender_data);
    unsigned short control_port = 0, data_port = 0;
    unsigned char ct = 2;
    unsigned int rate = 44100;
    // The call fills control_port and data_port with the receiver's listening ports, which the
    // datagrams below are sent to.
    raop_rtp_start_audio(rtp, &sender_control, &control_port, &data_port, &ct, &rate);
    ASSERT_NE(data_port, 0);
    Text sync(20, '\0'), resent(40, '\0'), packet(44, '\0');
    sync[0] = static_cast<char>(0x90);
    sync[1] = static_cast<char>(0xd4);
    resent[1] = static_cast<char>(0xd6);
    packet[0] = static_cast<char>(0x80);
    packet[1] = 0x60;
    std::mt19937 rng(127);
    for (int i = 0; i < 1500; ++i) {
        // Bytes 2-3 carry the sequence number and bytes 4-7 the timestamp, which steps by 352 per
        // packet.
        put_be(packet, 2, static_cast<uint16_t>(i), 2);
        put_be(packet, 4, static_cast<uint32_t>(i) * 352u, 4);
        // The datagrams rotate through a sync on the control port, a resent packet on the control
        // port, and an audio packet on the data port. One data packet in four goes out unmutated.
        switch (i % 3) {
            case 0:
                loopback_udp_send(control, control_port, mutate(sync, rng));
                break;
            case 1:
                loopback_udp_send(control, control_port, mutate(resent, rng));
                break;
            default:
                loopback_udp_send(data, data_port, rng() % 4 ? mutate(packet, rng) : packet);
        }
    }
    // Then the sender's own stream, far from the flood's numbers. Its packets carry 36 bytes
    // (an ALAC packet of 44 bytes is not audio and never reaches the host) and end in a clear
    // tail that tells them from the flood's. Whatever ring state the flood left, the stream
    // restarts the ring or catches up with it within two rings' worth of packets. The flood
    // overran the sockets' queues, so the stream's first packets may be dropped and the sync
    // comes again now and then, as a sender's periodic sync does; the bound only ends a
    // failing run.
    Text stream = packet + "TAIL";
    // A match needs a sequence number of at least 30000, a 36-byte payload, and TAIL in its last 4
    // bytes, so no packet from the flood can satisfy it.
    auto stream_played = [](StreamHost& h) {
        for (const CapturedAudio& a : h.audio)
            if (a.seqnum >= 30000 && a.data.size() == 36 && a.data.compare(32, 4, "TAIL") == 0) return true;
        return false;
    };
    bool played = false;
    for (uint16_t seq = 30000; seq < 31500 && !played; ++seq) {
        if (seq % 50 == 0) loopback_udp_send(control, control_port, sync);
        put_be(stream, 2, seq, 2);
        put_be(stream, 4, static_cast<uint32_t>(seq) * 352u, 4);
        loopback_udp_send(data, data_port, stream);
        // Each stream packet gets a 20 ms wait, and the loop stops at the first match or after
        // 1500 packets.
        played = host.wait(stream_played, 20);
    }
    EXPECT_TRUE(played);
    // The audio thread must still be running after the flood, not merely have stopped cleanly.
    EXPECT_TRUE(raop_rtp_is_running(rtp));
    raop_rtp_stop(rtp);
    raop_rtp_destroy(rtp);
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
    close(control);
    close(data);
}

TEST(NetworkMutation, MirrorThreadTakesMutatedFramingAndDispatch)
{
    const unsigned char stream_key[16] = {7, 7, 7};
    const uint64_t connection_id = 42;
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "fps", plist_new_real(59.9));
    plist_dict_set_item(info, "name", plist_new_string("screen"));
    char* bin = nullptr;
    uint32_t bin_length = 0;
    plist_to_bin(info, &bin, &bin_length);
    // The binary property list is followed by 16 zero bytes, so the receiver must handle a payload
    // longer than the list itself.
    Text streaming_info = Text(bin, bin_length) + Text(16, '\0');
    plist_to_bin_free(bin);
    plist_free(info);
    const Text avcc = mirror_avcc_payload(Text("\x67\x64\x00\x1f\xac", 5), Text("\x68\xee\x3c\x80", 4));
    std::mt19937 rng(131);
    StreamHost host;
    raop_host_callbacks_t callbacks = stream_callbacks(&host);
    logger_t* logger = logger_init();
    logger_set_level(logger, 8);
    int protocol = 0;
    raop_ntp_s* ntp = raop_ntp_init(logger, nullptr, "127.0.0.1", 4, 9, &protocol);
    // Each of the 16 rounds builds and starts a fresh mirror on the same host, so the host's
    // events and byte count accumulate across rounds. That is why the starting values are recorded
    // first.
    for (int round = 0; round < 16; ++round) {
        raop_rtp_mirror_t* mirror = raop_rtp_mirror_init(logger, &callbacks, ntp, "127.0.0.1", 4, stream_key);
        ASSERT_NE(mirror, nullptr);
        raop_rtp_mirror_init_aes(mirror, &connection_id);
        unsigned short port = 0;
        raop_rtp_mirror_start(mirror, &port, true);
        MirrorSender sender(stream_key, connection_id);
        ASSERT_TRUE(sender.connect(port));
        uint64_t sent = 0, bytes_before = 0;
        int ended_before = host.count("mirror_ended");
        {
            std::lock_guard guard(host.lock);
            bytes_before = host.bytes;
        }
        for (int k = 0; k < 12; ++k) {
            Text payload;
            uint8_t type = 0;
            // Each packet is chosen at random: a streaming-information packet of type 5 that is
            // sometimes mutated, a mutated avcC codec packet of type 1, or an encrypted, mutated
            // video packet.
            switch (rng() % 3) {
                case 0:
                    type = 5;
                    payload = rng() % 2 ? mutate(streaming_info, rng) : streaming_info;
                    break;
                case 1:
                    type = 1;
                    payload = mutate(avcc, rng);
                    break;
                default:
                    payload = sender.encrypt(mutate(mirror_length_prefixed({Text("\x65\x88\x84", 3)}), rng));
            }
            Text header = mirror_header(static_cast<uint32_t>(payload.size()), type, 0, 0x83AA7E9000000000ULL);
            // One header in five is mutated and then cut or zero-padded back to 128 bytes. The
            // stream keeps its framing, but the fields inside the header are garbage.
            if (rng() % 5 == 0) header = mutate(header, rng).substr(0, 128);
            if (header.size() < 128) header.resize(128, '\0');
            // A failed send means the receiver already closed the connection, so the rest of the
            // round is skipped.
            if (!sender.send_raw(header + payload)) break;
            sent += header.size() + payload.size();
        }
        // Until the thread has read everything, or ended the stream on what it read.
        host.wait(
            [&](StreamHost& h) {
                int ended = 0;
                for (const auto& e : h.events) ended += e == "mirror_ended";
                return h.bytes - bytes_before >= sent || ended > ended_before;
            },
            2000);
        raop_rtp_mirror_stop(mirror);
        raop_rtp_mirror_destroy(mirror);
    }
    raop_ntp_destroy(ntp);
    logger_destroy(logger);
}

TEST(NetworkMutation, ServerLoopTakesSplitAndMutatedRequests)
{
    RecordingHost host;
    ReceiverOptions options;
    options.hls = true;
    options.nohold = 1;
    unsigned short port = 0;
    raop_t* raop = start_test_receiver(&host, options, &port);
    ASSERT_NE(raop, nullptr);
    // The seeds cover two RTSP requests in a single read, a reverse-HTTP upgrade with bytes
    // already following it, HTTP requests back to back, and blank lines between requests.
    const Text seeds[] = {
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nGET_PARAMETER rtsp://x/1 RTSP/1.0\r\nCSeq: 2\r\nContent-Type: "
        "text/parameters\r\nContent-Length: 8\r\n\r\nvolume\r\n",
        "POST /reverse HTTP/1.1\r\nX-Apple-Session-ID: s\r\nUpgrade: PTTH/1.0\r\n\r\nEVENT/1.0 200 OK\r\n"
        "Content-Length: 2\r\n\r\nhiHTTP/1.1 200 OK\r\n\r\n",
        "GET /server-info HTTP/1.1\r\nX-Apple-Session-ID: s\r\n\r\nPOST /rate?value=2 HTTP/1.1\r\n"
        "X-Apple-Session-ID: s\r\n\r\n",
        "GET /master.m3u8 HTTP/1.1\r\nHost: h\r\n\r\n\r\n\r\nPOST /stop HTTP/1.1\r\nX-Apple-Session-ID: s\r\n\r\n",
    };
    std::mt19937 rng(137);
    for (int i = 0; i < 60; ++i) {
        TestClient client;
        ASSERT_TRUE(client.connect(port));
        // Every fourth client (i % 4 == 3) sends an unmutated seed. The rest send a mutated one.
        Text text = i % 4 == 3 ? seeds[rng() % 4] : mutate(seeds[rng() % 4], rng);
        for (size_t at = 0; at < text.size();) {
            // The text goes out in pieces of 1 to 40 bytes, so the request lines, headers and
            // bodies split across reads at random places.
            size_t piece = 1 + rng() % 40;
            if (!client.send_raw(text.substr(at, piece))) break;
            at += piece;
        }
    }
    // The loop still serves a well-formed client.
    TestClient last;
    ASSERT_TRUE(last.connect(port));
    // A well-formed OPTIONS request answered with 200 shows the receive loop survived all 60
    // connections.
    auto answer = last.request("OPTIONS", "*");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    raop_destroy(raop);
}

}  // namespace
