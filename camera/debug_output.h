#pragma once

#include <functional>
#include <string_view>

namespace camera {

// The filter's debugger channel. Without a sink the text goes to standard error.
void debug_output(std::string_view text);
// Replaces the destination (tests); an empty function restores standard error.
void debug_output_set_sink(std::function<void(std::string_view)> sink);

}  // namespace camera
