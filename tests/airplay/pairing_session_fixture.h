#pragma once

#include "airplay/pairing.h"
#include "tests/airplay/test_files.h"

#include <gtest/gtest.h>

// A receiver identity (its key in the named scratch file) and one pairing session on it.
class PairingSessionFixture : public ::testing::Test {
protected:
    explicit PairingSessionFixture(const char* keyFile) : keyFile_(keyFile) {}
    void SetUp() override
    {
        int new_key = 0;
        pairing = pairing_init_generate("id", test_scratch_file(keyFile_).c_str(), &new_key);
        ASSERT_NE(pairing, nullptr);
        session = pairing_session_init(pairing);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        pairing_session_destroy(session);
        pairing_destroy(pairing);
    }

    pairing_t* pairing = nullptr;
    pairing_session_t* session = nullptr;

private:
    const char* keyFile_;
};
