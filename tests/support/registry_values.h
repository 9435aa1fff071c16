/*
 * Builds a RegistryValue in a single expression, for tables of cases: each helper fills one
 * payload field, and all but registryText also set the type that goes with it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry_store.h"

// Typed registry values in one expression, for tables of cases.
inline RegistryValue registryNumber(RegistryType type, uint64_t number)
{
    RegistryValue v;
    v.type = type;
    v.number = number;
    return v;
}

// The type is left at RegistryValue's default, so a case that needs another text type sets it
// afterwards.
inline RegistryValue registryText(std::u16string text)
{
    RegistryValue v;
    v.text = std::move(text);
    return v;
}

inline RegistryValue registryList(std::vector<std::u16string> list)
{
    RegistryValue v;
    v.type = RegistryType::MultiString;
    v.list = std::move(list);
    return v;
}

inline RegistryValue registryBytes(std::vector<uint8_t> bytes)
{
    RegistryValue v;
    v.type = RegistryType::Binary;
    v.bytes = std::move(bytes);
    return v;
}
