// Answers whether capture programs can see the canvas camera, for scripts that run the
// component installer only when it is needed (`./dev run`). Prints one line; exit code
// 0 when both filter builds are completely registered, 1 when an install or a repair
// is needed.
#include "app/camera_registration_check.h"

#include <cstdio>

int main()
{
    const bool registered = canvasCameraRegistered();
    std::puts(registered ? "registered" : "not registered");
    return registered ? 0 : 1;
}
