#pragma once

#include <string_view>

// Tells a supervising service manager how the program is doing ("READY=1" once it
// serves, "STOPPING=1" when it starts to end), the way systemd's notify protocol
// expects: one datagram to the Unix socket named by $NOTIFY_SOCKET (a leading '@'
// names an abstract socket). Without that variable nothing happens. Returns whether
// the datagram went out; callers need not care, a manager that misses it times out.
bool service_notify(std::string_view state);
