/*
 * Builds, for tests, the byte layouts of the phone's nested sample-buffer atoms and of one
 * 20-byte-header packet. atom() is the one framing step: a 4-byte length that counts its own 8
 * header bytes plus the body, then a 4-byte code, then the body. The other helpers make bodies
 * (time records, counts, timing entries, sizes, format descriptions) and wrap them with atom().
 * sbuf() then joins the finished child atoms into the outer atom, and packet() puts a payload
 * behind a header that carries a subtype.
 */
#pragma once

// Sample buffers as the phone serializes them, for tests, harnesses and benchmarks.
#include "sources/usb/my_clock.h"
#include "sources/usb/qt_bytes.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sample_buffers {

using Bytes = std::vector<uint8_t>;

// Four-byte codes that atom() writes right after each length; each builder below passes the one
// for its atom.
constexpr uint32_t kSbuf = 0x73627566, kOpts = 0x6F707473, kNsmp = 0x6E736D70, kFdsc = 0x66647363, kStia = 0x73746961,
                   kSsiz = 0x7373697A, kSdat = 0x73646174, kSatt = 0x73617474, kMdia = 0x6D646961, kSoun = 0x736F756E,
                   kVide = 0x76696465, kAsbd = 0x61736264, kVdim = 0x7664696D, kCodc = 0x636F6463, kExtn = 0x6578746E,
                   kDatv = 0x64617476, kFeed = 0x66656564, kEat = 0x65617421;

inline Bytes atom(uint32_t code, const Bytes& body)
{
    Bytes out;
    // The length includes the 8 header bytes, so a 4-byte body gives a 12-byte atom with length
    // 12.
    qt_bytes::put32(out, uint32_t(8 + body.size()));
    qt_bytes::put32(out, code);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 24 bytes in all: an 8-byte value, a 4-byte timescale, 4-byte flags and 8 zero bytes; time(1, 60)
// is the 1/60 s duration stia() uses.
inline Bytes time(int64_t value, int32_t timescale, uint32_t flags = 1)
{
    Bytes out;
    qt_bytes::put64(out, uint64_t(value));
    qt_bytes::put32(out, uint32_t(timescale));
    qt_bytes::put32(out, flags);
    qt_bytes::put64(out, 0);
    return out;
}

inline Bytes opts(int64_t value, int32_t timescale, uint32_t flags = 1)
{
    return atom(kOpts, time(value, timescale, flags));
}

inline Bytes nsmp(int32_t count)
{
    Bytes body;
    qt_bytes::put32(body, uint32_t(count));
    return atom(kNsmp, body);
}

// Timing entries: duration 1/60 s, the given presentation times, decode time = presentation.
inline Bytes stia(std::initializer_list<Bytes> presentations)
{
    Bytes body;
    // Each entry is three time records (duration, presentation, decode), 72 bytes; two
    // presentations give a 144-byte body and a 152-byte atom.
    for (const Bytes& p : presentations) {
        Bytes d = time(1, 60);
        body.insert(body.end(), d.begin(), d.end());
        body.insert(body.end(), p.begin(), p.end());
        body.insert(body.end(), p.begin(), p.end());
    }
    return atom(kStia, body);
}

inline Bytes ssiz(std::initializer_list<uint32_t> sizes)
{
    Bytes body;
    for (uint32_t s : sizes) qt_bytes::put32(body, s);
    return atom(kSsiz, body);
}

inline Bytes sdat(const Bytes& data)
{
    return atom(kSdat, data);
}

// An avcC record with one SPS and one PPS, in the order given.
inline Bytes avcc(const Bytes& first, const Bytes& second)
{
    // Six fixed header bytes, then the first unit's size in two bytes, high byte first; only the
    // low 16 bits of each size are kept.
    Bytes r = {1, 0x64, 0, 0x28, 0xFF, 0xE1, uint8_t(first.size() >> 8), uint8_t(first.size())};
    r.insert(r.end(), first.begin(), first.end());
    // A count byte of 1 for the second unit's group, then its two-byte size.
    r.push_back(1);
    r.push_back(uint8_t(second.size() >> 8));
    r.push_back(uint8_t(second.size()));
    r.insert(r.end(), second.begin(), second.end());
    return r;
}

// Format extensions: a dictionary whose one value is the avcC record as 'datv'.
inline Bytes extensions(const Bytes& avc)
{
    // Three levels: a key atom holding the four letters, a pair atom holding that key and the
    // 'datv' value, and an outer atom around the pair.
    Bytes key = atom(0x7374726B, Bytes{'a', 'v', 'c', 'C'});
    Bytes keyv = atom(0x6B657976, join({key, atom(kDatv, avc)}));
    return atom(0x64696374, keyv);
}

inline Bytes fdsc_video(uint32_t width, uint32_t height, const Bytes& ext)
{
    Bytes body;
    // These three words form a 12-byte atom of code kMdia whose body is the kVide code; the audio
    // form uses kSoun in the same place.
    qt_bytes::put32(body, 12);
    qt_bytes::put32(body, kMdia);
    qt_bytes::put32(body, kVide);
    Bytes dims;
    qt_bytes::put32(dims, width);
    qt_bytes::put32(dims, height);
    Bytes codec;
    qt_bytes::put32(codec, 0x61766331);
    Bytes rest = join({atom(kVdim, dims), atom(kCodc, codec), atom(kExtn, ext)});
    body.insert(body.end(), rest.begin(), rest.end());
    return atom(kFdsc, body);
}

inline Bytes asbd(double rate, uint32_t channels, uint32_t bits)
{
    Bytes body;
    qt_bytes::putDouble(body, rate);
    // The rate as a double, then eight 32-bit fields; channels * bits / 8 is the bytes per frame,
    // written twice, e.g. 2 channels of 16 bits give 4.
    for (uint32_t v : {0x6C70636DU, 12U, channels * bits / 8, 1U, channels * bits / 8, channels, bits, 0U})
        qt_bytes::put32(body, v);
    // Returned unframed; fdsc_audio() wraps it in the kAsbd atom.
    return body;
}

inline Bytes fdsc_audio(const Bytes& description)
{
    Bytes body;
    qt_bytes::put32(body, 12);
    qt_bytes::put32(body, kMdia);
    qt_bytes::put32(body, kSoun);
    Bytes a = atom(kAsbd, description);
    body.insert(body.end(), a.begin(), a.end());
    return atom(kFdsc, body);
}

inline Bytes sbuf(std::initializer_list<Bytes> children)
{
    return atom(kSbuf, join(children));
}

// Annex-B NAL units or raw units turned into 4-byte big-endian length-prefixed form.
inline Bytes prefixed(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units) {
        const uint32_t n = uint32_t(u.size());
        // The length goes high byte first: a 5-byte unit gets 00 00 00 05 in front of it.
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

inline Bytes packet(uint32_t subtype, const Bytes& payload)
{
    Bytes p;
    // 20 = 4 length + 4 code + 8-byte field + 4 subtype; the 8-byte field is always 0x20 here.
    qt_bytes::put32(p, uint32_t(20 + payload.size()));
    qt_bytes::put32(p, 0x6173796E);
    qt_bytes::put64(p, 0x20);
    qt_bytes::put32(p, subtype);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

}  // namespace sample_buffers
