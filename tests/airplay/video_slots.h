#pragma once
// Puts streaming-mode sessions into a receiver's slots and reads the slots back, standing
// in for the server thread's play requests.

#include <string>

struct raop_t;
struct airplay_video_t;

// A session whose every owned field is filled, two media entries included.
airplay_video_t* filled_airplay_video(raop_t* raop, unsigned short port);
// Fills the slots named by the characters of pattern that are not '.', e.g. "xx.x".
void put_airplay_video(raop_t* raop, const std::string& pattern);
void set_current_video(raop_t* raop, int index);
// One character per slot: 'x' holds a session, '.' is empty.
std::string airplay_video_slots(raop_t* raop);
int current_video(raop_t* raop);
