#pragma once
// Runs tests of this binary again inside a network namespace of their own, with only a
// loopback interface (up, with the multicast route), so that the fixed ports of the
// receivers are free and nothing they send can leave the machine.

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace network_namespace {

constexpr char kMarker[] = "CORVANE_TEST_NETWORK_NAMESPACE";

inline bool inside()
{
    return std::getenv(kMarker) != nullptr;
}

// The exit status of the tests matching `filter` run in the namespace, or -1 when no
// namespace can be made here.
inline int run(const std::string& filter)
{
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) return -1;
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    const std::string command = std::string(
                                    "unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo "
                                    "|| exit 77; ") +
                                kMarker + "=1 exec \"" + std::string(self, size_t(length)) +
                                "\" --gtest_filter=" + filter + "'";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

}  // namespace network_namespace
