#pragma once

// The scripted phone's side of the protocol: it follows the packets it sends as the host
// will frame them, and checks every transfer of the host against the tables of
// host_packet_reference.h. What does not match goes into the phone's `violations`.
#include "tests/sources/usb/scripted_phone.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of one bulk read, as the phone hands them to the host.
void phone_note_sent(ScriptedPhone& phone, const uint8_t* bytes, size_t n);
// One packet the host writes, with the time-out of its transfer; follows its effect on
// the stream (the request it answers, the video it asks for).
void phone_check_write(ScriptedPhone& phone, const std::vector<uint8_t>& packet, int timeoutMs);
// The time-out of one bulk read of the host.
void phone_check_read(ScriptedPhone& phone, int timeoutMs);
// One request on the control pipe, against the phone's configurations as it shows them now.
void phone_check_control(ScriptedPhone& phone, const std::vector<std::vector<uint8_t>>& configurations, int requestType,
                         int request, int value, int index, int size, int timeoutMs);
