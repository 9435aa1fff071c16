/*
 * Counts initialize calls per thread without any real COM runtime; uninitialize never goes below
 * zero.
 */
#include "platform/com/apartment.h"

namespace com {

namespace {
thread_local int depth = 0;
}

HRESULT co_initialize()
{
    return depth++ == 0 ? S_OK : S_FALSE;
}

void co_uninitialize()
{
    if (depth > 0) --depth;
}

int co_initialize_depth()
{
    return depth;
}

void co_free_unused_libraries() {}

}  // namespace com
