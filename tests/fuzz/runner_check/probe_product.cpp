/*
 * Two byte-counting functions for the runner check's probe: one weights letters three, digits two
 * and other bytes one; the other counts '#' twice and every other byte once.
 */
#include "tests/fuzz/runner_check/probe_product.h"

int probe_reached(const uint8_t* data, size_t size)
{
    int letters = 0, digits = 0, others = 0;
    for (size_t i = 0; i < size; ++i) {
        if ((data[i] >= 'a' && data[i] <= 'z') || (data[i] >= 'A' && data[i] <= 'Z'))
            ++letters;
        else if (data[i] >= '0' && data[i] <= '9')
            ++digits;
        else
            ++others;
    }
    // Six letters plus one digit, for example, give 6*3 + 2 = 20.
    return letters * 3 + digits * 2 + others;
}

int probe_shadowed(const uint8_t* data, size_t size)
{
    int sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i] == '#' ? 2 : 1;
    return sum;
}
