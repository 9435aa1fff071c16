/*
 * Routes debug text to one process-wide destination: a replaceable function when one is set,
 * otherwise standard error. A mutex serialises both writes and sink changes.
 */
#include "camera/debug_output.h"

#include <cstdio>
#include <mutex>

namespace camera {

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(std::string_view)> function;
};

Sink& sink()
{
    static Sink instance;
    return instance;
}

}  // namespace

void debug_output(std::string_view text)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> guard(s.mutex);
    // An empty function counts as no sink, so the text falls through to standard error.
    if (s.function) {
        s.function(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void debug_output_set_sink(std::function<void(std::string_view)> function)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.function = std::move(function);
}

}  // namespace camera
