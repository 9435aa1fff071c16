#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

// The UDP wire of the Android companion application: the port of a channel, the 40-byte
// header that begins every datagram in both directions, and the reassembly of access
// units from their fragments. Plain functions and values; no socket here.
class AndroidWire {
public:
    enum Type : uint8_t {
        Discover = 1,
        Announce = 2,
        Connect = 3,
        Accept = 4,
        VideoFragment = 5,
        KeepAlive = 6,
        Bye = 7,
        KeyFrameRequest = 8,
        Reject = 9,
    };

    static constexpr uint32_t kMagic = 0x41435643;  // stored little-endian: "CVCA" on the wire
    static constexpr uint8_t kVersion = 1;
    static constexpr int kHeaderSize = 40;
    static constexpr int kMaxPayload = 1160;
    static constexpr int kMaxDatagram = kHeaderSize + kMaxPayload;
    static constexpr uint32_t kMaxFrameSize = 2 * 1024 * 1024;
    static constexpr uint16_t kDefaultBasePort = 48100;

    // The header fields as read from a datagram; multi-byte fields big-endian on the wire
    // except the magic.
    struct Header {
        uint32_t magic = 0;
        uint8_t version = 0;
        uint8_t type = 0;
        std::array<uint8_t, 16> sessionId{};
        uint32_t frameId = 0;
        uint32_t frameSize = 0;
        uint16_t fragmentIndex = 0;
        uint16_t fragmentCount = 0;
        uint32_t timestamp = 0;  // microseconds, the low 32 bits of the sender's clock

        // False for fewer than 40 bytes; reads nothing past them.
        static bool read(const uint8_t* data, size_t size, Header& out);
        // 40 to 1200 bytes, the magic and version 1: a datagram worth looking at.
        static bool acceptable(const uint8_t* data, size_t size);
    };

    // 48100, or the test port of "CORVANE_ANDROID_TEST_PORT" (1025..65532) when
    // "CORVANE_CAMERA_TEST" is set. Read from the environment on every call.
    static uint16_t basePort();
    // The port of a channel: the base port plus the channel index, modulo 65536.
    static uint16_t channelPort(int channel);

    // One datagram: the header (the session id only when it has exactly 16 bytes, the
    // low 32 bits of the timestamp) followed by the payload.
    static QByteArray packet(Type type, const QByteArray& sessionId, uint32_t frameId, uint32_t frameSize,
                             uint16_t fragmentIndex, uint16_t fragmentCount, uint64_t timestamp,
                             const QByteArray& payload);

    // Id A is newer than id B when A − B, read as a signed 32-bit number, is positive, so
    // ids may wrap around.
    static bool newer(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

    // Puts access units back together from their fragments; at most three at once, a
    // frame with id F in slot F mod 3. Owned and called by one thread.
    class Assembly {
    public:
        struct Slot {
            uint32_t frameId = 0;
            uint32_t frameSize = 0;
            uint16_t fragmentCount = 0;
            uint64_t timestamp = 0;
            QByteArray buffer;  // the slot is in use exactly while this is non-empty
            std::array<uint32_t, 57> received{};
            uint32_t receivedCount = 0;
            int64_t openedNs = 0;

            bool inUse() const { return !buffer.isEmpty(); }
            void clear();
        };

        // A frame must be complete this long after its first fragment arrived, or it is lost.
        static constexpr int64_t kSlotLifetimeNs = 50'000'000;

        // The completed access unit, or empty. `timestamp` gets the unit's microseconds;
        // `gap` tells that frames were lost before this datagram (set false on entry).
        QByteArray add(const QByteArray& datagram, int64_t nowNs, uint64_t& timestamp, bool& gap);
        void reset();

        const Slot& slot(int index) const { return slots_[size_t(index)]; }

    private:
        std::array<Slot, 3> slots_;
        uint32_t lastCompleted_ = 0;
        bool completed_ = false;
    };
};
