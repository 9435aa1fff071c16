/*
 * Encodes and decodes the datagram format shared with the phone client and reassembles fragmented
 * frames. A header holds the magic little-endian at byte 0, the version and type at bytes 4 and 5,
 * and a 16-byte session id at byte 8. From byte 24 it holds the frame id, size, fragment index,
 * count and timestamp, all big-endian. `Assembly` keeps three slots indexed by frame id modulo 3
 * and copies each fragment to index × `kMaxPayload` in its slot. It returns a frame once all its
 * fragments have arrived, clearing older slots and flagging gaps in the frame-id sequence.
 */
#include "sources/android_wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t read16(const uint8_t* p)
{
    // Big-endian: the bytes 0x01 0x02 read as 0x0102.
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void write16(char* p, uint16_t value)
{
    p[0] = char(value >> 8);
    p[1] = char(value);
}

void write32(char* p, uint32_t value)
{
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

// The fragments of a frame: ceil(size / 1160).
uint32_t fragments_for(uint32_t frameSize)
{
    // For example, 2321 bytes need (2321 + 1159) / 1160 = 3 fragments.
    return (frameSize + AndroidWire::kMaxPayload - 1) / AndroidWire::kMaxPayload;
}

}  // namespace

bool AndroidWire::Header::read(const uint8_t* data, size_t size, Header& out)
{
    // Only the length is checked here; `acceptable` checks the magic and version.
    if (!data || size < size_t(kHeaderSize)) return false;
    // The magic is read little-endian, unlike every other multi-byte field.
    out.magic = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    out.version = data[4];
    out.type = data[5];
    std::memcpy(out.sessionId.data(), data + 8, out.sessionId.size());
    out.frameId = read32(data + 24);
    out.frameSize = read32(data + 28);
    out.fragmentIndex = read16(data + 32);
    out.fragmentCount = read16(data + 34);
    out.timestamp = read32(data + 36);
    return true;
}

bool AndroidWire::Header::acceptable(const uint8_t* data, size_t size)
{
    Header header;
    // Oversized datagrams are rejected before any parsing.
    if (size > size_t(kMaxDatagram) || !read(data, size, header)) return false;
    return header.magic == kMagic && header.version == kVersion;
}

uint16_t AndroidWire::basePort()
{
    // The test port override applies only when CORVANE_CAMERA_TEST is set, and only for a decimal
    // value in 1025..65532, so the base plus channel 3 stays at or below 65535.
    if (!std::getenv("CORVANE_CAMERA_TEST")) return kDefaultBasePort;
    const char* text = std::getenv("CORVANE_ANDROID_TEST_PORT");
    if (!text) return kDefaultBasePort;
    bool ok = false;
    const int port = QByteArray(text).toInt(&ok, 10);
    if (!ok || port < 1025 || port > 65532) return kDefaultBasePort;
    return uint16_t(port);
}

uint16_t AndroidWire::channelPort(int channel)
{
    // Channel n listens on the base port plus n, reduced modulo 65536.
    return uint16_t((uint32_t(basePort()) + uint32_t(channel)) % 65536u);
}

QByteArray AndroidWire::packet(Type type, const QByteArray& sessionId, uint32_t frameId, uint32_t frameSize,
                               uint16_t fragmentIndex, uint16_t fragmentCount, uint64_t timestamp,
                               const QByteArray& payload)
{
    // The header starts zero-filled, so bytes 6 and 7, and an id that is not copied, stay zero.
    QByteArray datagram(kHeaderSize, '\0');
    char* p = datagram.data();
    p[0] = char(kMagic & 0xFF);
    p[1] = char(kMagic >> 8 & 0xFF);
    p[2] = char(kMagic >> 16 & 0xFF);
    p[3] = char(kMagic >> 24 & 0xFF);
    p[4] = char(kVersion);
    p[5] = char(type);
    // A session id that is not exactly 16 bytes, such as an empty one, leaves the id field zero.
    if (sessionId.size() == 16) std::memcpy(p + 8, sessionId.constData(), 16);
    write32(p + 24, frameId);
    write32(p + 28, frameSize);
    write16(p + 32, fragmentIndex);
    write16(p + 34, fragmentCount);
    // Only the low 32 bits of the timestamp are sent.
    write32(p + 36, uint32_t(timestamp));
    datagram.append(payload);
    return datagram;
}

void AndroidWire::Assembly::Slot::clear()
{
    *this = Slot();
}

void AndroidWire::Assembly::reset()
{
    for (Slot& slot : slots_) slot.clear();
    lastCompleted_ = 0;
    completed_ = false;
}

QByteArray AndroidWire::Assembly::add(const QByteArray& datagram, int64_t nowNs, uint64_t& timestamp, bool& gap)
{
    gap = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.constData());
    const size_t size = size_t(datagram.size());
    Header header;
    if (size > size_t(kMaxDatagram) || !Header::read(bytes, size, header)) return {};
    if (header.frameSize < 1 || header.frameSize > kMaxFrameSize) return {};
    if (header.fragmentCount != fragments_for(header.frameSize)) return {};
    if (header.fragmentIndex >= header.fragmentCount) return {};
    const uint32_t offset = uint32_t(header.fragmentIndex) * kMaxPayload;
    // The payload length must match the fragment's position: a frame of 2500 bytes has 3
    // fragments, and index 2 sits at offset 2320 carrying 180 bytes.
    const uint32_t length = std::min<uint32_t>(header.frameSize - offset, kMaxPayload);
    if (size - size_t(kHeaderSize) != length) return {};

    // Once a frame has completed, fragments whose id `newer()` does not rank after it are dropped.
    if (completed_ && !newer(header.frameId, lastCompleted_)) return {};

    // Ids 7 and 10 share a slot. A different id replaces the held frame unless `newer()` ranks the
    // held one above it.
    Slot& slot = slots_[header.frameId % 3];
    if (!slot.inUse() || slot.frameId != header.frameId) {
        if (slot.inUse() && newer(slot.frameId, header.frameId)) return {};
        slot.clear();
        slot.frameId = header.frameId;
        slot.frameSize = header.frameSize;
        slot.fragmentCount = header.fragmentCount;
        slot.timestamp = header.timestamp;
        slot.openedNs = nowNs;
        slot.buffer = QByteArray(qsizetype(header.frameSize), Qt::Uninitialized);
    }
    // A fragment that disagrees with the slot's size, count or timestamp is dropped without
    // disturbing the slot.
    if (slot.frameSize != header.frameSize || slot.fragmentCount != header.fragmentCount ||
        slot.timestamp != header.timestamp)
        return {};
    // A slot open longer than `kSlotLifetimeNs` is discarded with `gap` set, and the fragment that
    // found it is dropped as well.
    if (nowNs - slot.openedNs > kSlotLifetimeNs) {
        slot.clear();
        gap = true;
        return {};
    }

    // One bit per fragment index in 32-bit words: index 37 is bit 5 of word 1. A duplicate
    // fragment is copied and counted only once.
    uint32_t& word = slot.received[header.fragmentIndex / 32];
    const uint32_t bit = 1u << (header.fragmentIndex % 32);
    if (!(word & bit)) {
        std::memcpy(slot.buffer.data() + offset, bytes + kHeaderSize, length);
        word |= bit;
        ++slot.receivedCount;
    }
    if (slot.receivedCount != slot.fragmentCount) return {};

    const uint32_t id = slot.frameId;
    // A gap is flagged when the completed id does not directly follow the previous one: after 5,
    // completing 7 sets it, while completing 6 does not.
    gap = completed_ && id != lastCompleted_ + 1;
    completed_ = true;
    lastCompleted_ = id;
    timestamp = slot.timestamp;
    QByteArray frame = std::move(slot.buffer);
    slot.clear();
    for (Slot& other : slots_)
        if (other.inUse() && !newer(other.frameId, id)) other.clear();
    return frame;
}
