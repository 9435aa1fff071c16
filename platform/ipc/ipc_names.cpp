#include "platform/ipc/ipc_names.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void appendEscaped(std::string& out, char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
        c == u'_') {
        out.push_back(char(c));
    } else if (c == u'\\') {
        out.push_back('+');
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%%%04x", unsigned(c));
        out += hex;
    }
}

const char* kindTag(IpcObjectKind kind)
{
    switch (kind) {
        case IpcObjectKind::Mapping:
            return "map";
        case IpcObjectKind::Mutex:
            return "mutex";
        case IpcObjectKind::Event:
            return "event";
    }
    return "x";
}

}  // namespace

// Windows names ("Local\Corvane.Camera.v7.4.Frame") become single-component POSIX
// names: "/corvane.<uid>[.<namespace>].<kind>.<name>", where the name keeps letters,
// digits, '.', '-' and '_', turns '\' into '+' and every other UTF-16 unit into
// "%xxxx", so the mapping is one-to-one and the same in every process. The user id
// stands in for the per-session Local namespace (processes of one user meet, other
// users never do); the kind keeps a mutex and a mapping of one name apart; the
// optional namespace from CORVANE_IPC_NAMESPACE lets tests run beside each other
// and beside a real session. Objects outlive crashed processes, so whoever creates
// objects under a test namespace removes them.
std::string ipc_posix_name(IpcObjectKind kind, std::u16string_view name)
{
    std::string out = "/corvane." + std::to_string(unsigned(::getuid()));
    if (const char* ns = std::getenv("CORVANE_IPC_NAMESPACE"); ns && *ns) {
        out.push_back('.');
        for (const char* p = ns; *p; ++p) appendEscaped(out, char16_t(static_cast<unsigned char>(*p)));
    }
    out.push_back('.');
    out += kindTag(kind);
    out.push_back('.');
    for (char16_t c : name) appendEscaped(out, c);
    if (name.empty() || out.size() > NAME_MAX) return {};
    return out;
}
