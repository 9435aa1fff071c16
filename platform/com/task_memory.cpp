/*
 * Thin wrappers over malloc, realloc and free; a request for zero bytes asks for one, so a
 * successful call gives a real block.
 */
#include "platform/com/task_memory.h"

#include <cstdlib>

namespace com {

void* task_alloc(size_t bytes)
{
    return std::malloc(bytes ? bytes : 1);
}
void* task_realloc(void* block, size_t bytes)
{
    return std::realloc(block, bytes ? bytes : 1);
}
void task_free(void* block)
{
    std::free(block);
}

}  // namespace com
