#pragma once

#include <cstddef>

namespace com {

// Memory handed across the interface boundary (format blocks, returned strings):
// whoever receives it frees it with task_free, whichever module allocated it.
void* task_alloc(size_t bytes);
void* task_realloc(void* block, size_t bytes);
void task_free(void* block);

}  // namespace com
