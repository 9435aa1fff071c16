/*
 * Builds a receiver for fuzz runs. Recording host callbacks, changed first by `adjust` if one is
 * given, go into raop_init. raop_init2 then loads the key file from the test scratch area. The
 * test FairPlay module is set last. If any step fails, raop_ is left null.
 */
#include "tests/airplay/fuzzed_receiver.h"

#include "tests/airplay/fairplay_test_module.h"
#include "tests/airplay/test_files.h"

void ask_for_a_password(raop_host_callbacks_t& callbacks)
{
    // The length written is that of "secret" without its terminator.
    callbacks.password_query = [](void*, int* length) -> const char* {
        *length = 6;
        return "secret";
    };
}

FuzzedReceiver::FuzzedReceiver(const char* keyFile, const std::function<void(raop_host_callbacks_t&)>& adjust)
{
    raop_host_callbacks_t callbacks = recording_callbacks(&host_);
    if (adjust) adjust(callbacks);
    raop_ = raop_init(&callbacks);
    if (raop_ && raop_init2(raop_, 0, "0A:1B:2C:3D:4E:5F", test_scratch_file(keyFile).c_str()) != 0) {
        raop_destroy(raop_);
        raop_ = nullptr;
    }
    if (raop_) raop_set_fairplay_module(raop_, fairplay_test_module());
}

FuzzedReceiver::~FuzzedReceiver()
{
    if (raop_) raop_destroy(raop_);
}

void* FuzzedReceiver::connect()
{
    unsigned char local[4] = {127, 0, 0, 1}, remote[4] = {127, 0, 0, 2};
    return conn_init(raop_, local, 4, remote, 4, 0);
}

void FuzzedReceiver::forgetEvents()
{
    std::lock_guard<std::mutex> hold(host_.lock);
    host_.events.clear();
}
