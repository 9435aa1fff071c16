#pragma once

// The starting inputs of the harnesses, by harness name, each made by the writers of its
// format so that it passes the reader the harness drives. make_fuzz_seeds writes them;
// each part below is built when the libraries its writers need are.

#include <map>
#include <string>
#include <vector>

using FuzzSeeds = std::map<std::string, std::vector<std::string>>;

// The receiver's network face: requests, property lists, mDNS, timing, audio, mirror
// payloads, playlists, the event channel; and the identity key files it reads.
void addNetworkSeeds(FuzzSeeds& seeds);
// Stored files: registry key files, the settings format, channel settings and canvas
// scenes, written through the store and the settings layer.
void addStoredSeeds(FuzzSeeds& seeds);
// Asset documents with and without a picture, and the template catalog.
void addAssetSeeds(FuzzSeeds& seeds);
// Update manifests signed with the test key, at each layer the harness reads.
void addUpdateSeeds(FuzzSeeds& seeds);
// Devices and shared objects: frame layouts and headers, USB device folders, camera
// answers and raw camera pictures; the command lines of the component installer and its
// USB session.
void addDeviceSeeds(FuzzSeeds& seeds);
// Input sources: the Android companion's datagrams, the phone's side of a USB stream and
// the phone's video as the USB receiver takes it, and a camera's H.264 headers and samples.
void addSourceSeeds(FuzzSeeds& seeds);
