// "/pair-setup-pin" bodies after "/pair-pin-start", on a receiver with a fixed PIN and a
// fixed random source (pin_exchange.h): the input holds up to three bodies, each after its
// length in two bytes (little-endian), sent as steps 1, 2 and 3 on one connection. The seeds
// are a real exchange, so a mutation of any one step meets the state the steps before it
// left.
#include "tests/fuzz/pin_exchange.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static pin_exchange::Exchange exchange;
    exchange.begin();
    size_t at = 0;
    for (int step = 0; step < 3 && at + 2 <= size; ++step) {
        size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        exchange.step(std::string(reinterpret_cast<const char*>(data + at), length));
        at += length;
    }
    exchange.end();
    return 0;
}
