#pragma once
// A deterministic stand-in for the FairPlay module: every reply is a fixed function of the
// request, so the test client can predict it byte for byte.

#include "airplay/fairplay.h"

#include <vector>

const fairplay_module_t* fairplay_test_module();
std::vector<unsigned char> fairplay_test_expected_setup(const unsigned char* request);
std::vector<unsigned char> fairplay_test_expected_handshake(const unsigned char* request);
