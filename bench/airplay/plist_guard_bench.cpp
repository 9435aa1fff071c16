// The worst property lists a peer can get past the check, parsed as a handler parses them
// (check, libplist, free), beside the sender's dictionary of a few objects as the reference.
// Each must stay well under 50 ms, as the server thread parses them between requests.

#include "airplay/plist_guard.h"
#include "tests/airplay/hostile_plists.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <string>
#include <vector>

namespace {

std::string sender_dictionary()
{
    HostilePlist plist;
    plist.objects = {hostile_plist_dict({1, 2}, {3, 4}), hostile_plist_ascii("audioMode"),
                     hostile_plist_ascii("streams"),     hostile_plist_ascii("default"),
                     hostile_plist_array({5}),           hostile_plist_dict({6}, {7}),
                     hostile_plist_ascii("type"),        hostile_plist_int(110)};
    return hostile_plist_bytes(plist);
}

// One array holding every other object, each the integer 1.
std::string most_objects()
{
    HostilePlist plist;
    std::vector<uint64_t> refs;
    for (uint64_t i = 1; i < PLIST_GUARD_OBJECTS_MAX; ++i) refs.push_back(i);
    plist.objects.push_back(hostile_plist_array(refs));
    for (uint64_t i = 1; i < PLIST_GUARD_OBJECTS_MAX; ++i) plist.objects.push_back(hostile_plist_int(1));
    return hostile_plist_bytes(plist);
}

// One dictionary with as many distinct keys as the object limit allows.
std::string largest_dictionary()
{
    HostilePlist plist;
    const uint64_t entries = (PLIST_GUARD_OBJECTS_MAX - 2) / 2;
    std::vector<uint64_t> keys, values;
    for (uint64_t i = 0; i < entries; ++i) {
        keys.push_back(2 + i);
        values.push_back(1);
    }
    plist.objects = {hostile_plist_dict(keys, values), hostile_plist_int(1)};
    for (uint64_t i = 0; i < entries; ++i) plist.objects.push_back(hostile_plist_ascii("key" + std::to_string(i)));
    return hostile_plist_bytes(plist);
}

// Chains nested to the depth limit, as many as the object limit allows, under one array.
std::string deepest_chains()
{
    HostilePlist plist;
    const uint64_t depth = PLIST_GUARD_DEPTH_MAX - 1;
    const uint64_t chains = (PLIST_GUARD_OBJECTS_MAX - 1) / (depth + 1);
    std::vector<uint64_t> heads;
    for (uint64_t c = 0; c < chains; ++c) heads.push_back(1 + c * (depth + 1));
    plist.objects.push_back(hostile_plist_array(heads));
    for (uint64_t c = 0; c < chains; ++c) {
        uint64_t head = 1 + c * (depth + 1);
        for (uint64_t d = 0; d < depth; ++d) plist.objects.push_back(hostile_plist_array({head + d + 1}));
        plist.objects.push_back(hostile_plist_int(1));
    }
    return hostile_plist_bytes(plist);
}

// The longest UTF-16 text that fits the size limit: libplist converts every unit.
std::string longest_text()
{
    const uint64_t units = (PLIST_GUARD_SIZE_MAX - 64) / 2;
    std::string text = std::string("\x6F\x13", 2) + std::string(8, '\0');
    for (int i = 0; i < 8; ++i) text[2 + 7 - i] = static_cast<char>(units >> (8 * i) & 0xFF);
    for (uint64_t i = 0; i < units; ++i) text += std::string("\x4E\x2D", 2);
    HostilePlist plist;
    plist.objects = {text};
    return hostile_plist_bytes(plist);
}

// The largest data object that fits the size limit.
std::string largest_data()
{
    HostilePlist plist;
    plist.objects = {hostile_plist_data(PLIST_GUARD_SIZE_MAX - 64)};
    return hostile_plist_bytes(plist);
}

void parse(benchmark::State& state, std::string (*make)())
{
    const std::string body = make();
    if (plist_guard_check(reinterpret_cast<const unsigned char*>(body.data()), body.size())) {
        state.SkipWithError("the check refuses the body");
        return;
    }
    for (auto _ : state) {
        plist_t plist = plist_guard_parse(nullptr, "a benchmark", body.data(), body.size());
        if (!plist) {
            state.SkipWithError("libplist refuses the body");
            return;
        }
        plist_free(plist);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK_CAPTURE(parse, sender_dictionary, sender_dictionary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, most_objects, most_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, largest_dictionary, largest_dictionary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, deepest_chains, deepest_chains)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, longest_text, longest_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, largest_data, largest_data)->Unit(benchmark::kMillisecond);
