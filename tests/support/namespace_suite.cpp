/*
 * Runs chosen test suites of this same program inside Linux namespaces made with unshare, and
 * turns their fate into one Passed, Skipped or Failed outcome. run first tries the namespace's
 * set-up on its own, then re-executes the program under unshare with a filter for the suites and a
 * marker variable naming the namespace. The child's output is relayed line by line through
 * InnerReport, which tallies passed, failed and skipped tests; the exit status, the verdict folder
 * and that tally together decide the outcome. Suites meant for the inside must end in kSuffix, and
 * their tests call entered() to learn whether they run in the named namespace.
 */
#include "tests/support/namespace_suite.h"

#include "tests/support/test_run.h"
#include "tests/support/verdict_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, copied into each child's.
extern char** environ;

namespace namespace_suite {
namespace {

// Set only for the inner run, to the namespace's name; current() reads it back.
constexpr char kMarker[] = "CORVANE_TEST_NAMESPACE";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The running program's path, so the inner run executes this same program. readlink does not end
// the text with a zero byte, so its length builds the string; empty when it fails.
std::string selfPath()
{
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Puts each name on its own indented line, for failure messages.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text;
}

// A child started with posix_spawnp whose standard output and error go to `out` (or to
// /dev/null when -1), with this process's environment and `extraEnvironment` ("NAME=value")
// in place of any variable of the same name. Its exit status as waitpid gives it, or -1
// when it did not start.
class Child {
public:
    // The extra entries come first, and an inherited entry is dropped when an extra one sets the
    // same name, so extras win.
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment, int out)
    {
        std::vector<std::string> environment = extraEnvironment;
        const auto replaced = [&](const std::string& entry) {
            // The name keeps its '=', so "PATH=" does not match "PATHX=1".
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                               [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) environment.emplace_back(*entry);
        std::vector<char*> argv, envp;
        // The pointers borrow from `arguments` and `environment`, which outlive the posix_spawnp
        // call below.
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The same descriptor becomes both stdout and stderr. dup2 clears close-on-exec on the
        // copies, so a pipe made with O_CLOEXEC still reaches the child through them.
        if (out >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // posix_spawnp searches PATH for argv[0], such as "unshare"; on failure pid_ is -1, which
        // wait() reports as -1.
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Reaps the child even when nobody called wait().
    ~Child() { wait(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits through EINTR; pid_ then becomes 0, so later calls return the stored status without
    // waiting again.
    int wait()
    {
        if (pid_ > 0) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
            pid_ = 0;
        }
        return pid_ < 0 ? -1 : status_;
    }

private:
    // -1 never started, 0 reaped, otherwise the running child.
    pid_t pid_ = -1;
    int status_ = -1;
};

// For loopbackNetwork and a script S this gives: unshare -rn sh -c S.
std::vector<std::string> unshareCommand(const Namespace& space, const std::string& script)
{
    std::vector<std::string> command{"unshare"};
    command.insert(command.end(), space.unshare.begin(), space.unshare.end());
    command.insert(command.end(), {"sh", "-c", script});
    return command;
}

// The name in a line that gtest opens with one of its markers: up to the parameter's
// description or the time taken.
std::string testNameAfter(const std::string& line, size_t markerLength)
{
    // Skips the marker and the space after it; the name ends at the first comma or space, so "[
    // OK ] Suite.Test (3 ms)" gives "Suite.Test".
    std::string rest = line.substr(std::min(line.size(), markerLength + 1));
    const size_t end = rest.find_first_of(", ");
    return end == std::string::npos ? rest : rest.substr(0, end);
}

// The suite of a test as gtest names it ("Prefix/Suite.Test/Value"), without the prefix.
std::string suiteOf(const std::string& test)
{
    // "Paths/Sessions.Case/Row" gives "Sessions", and "Suite.Test" gives "Suite".
    const std::string named = test.substr(0, test.find('.'));
    const size_t slash = named.rfind('/');
    return slash == std::string::npos ? named : named.substr(slash + 1);
}

std::string describeStatus(int status)
{
    // A negative status is how Child reports a start that failed.
    if (status < 0) return "could not be started";
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Namespace loopbackNetwork()
{
    return {{"-rn"}, "ip link set lo up && ip route add 224.0.0.0/4 dev lo", "loopback"};
}

Namespace networkWithUplink(const std::string& address, const std::string& gateway)
{
    Namespace space = loopbackNetwork();
    // The veth pair lives wholly inside the namespace: uplink0 gets the address in a /24 and the
    // default route via `gateway`, and both ends are brought up.
    space.setUp += " && ip link add uplink0 type veth peer name uplink1 && ip addr add " + address +
                   "/24 dev uplink0 && ip link set uplink0 up && ip link set uplink1 up && ip route add default via " +
                   gateway + " dev uplink0";
    space.name = "uplink";
    return space;
}

Namespace privateSharedMemory()
{
    // -m gives a new mount namespace, where a 64 MiB tmpfs over /dev/shm hides the host's shared
    // memory objects.
    return {{"-rm"}, "mount -t tmpfs -o size=64m tmpfs /dev/shm", "shared-memory"};
}

std::string current()
{
    // Empty outside any inner run.
    const char* name = std::getenv(kMarker);
    return name ? name : "";
}

bool entered(const std::string& name)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Only adds a failure, so the test goes on; without a current test the check is skipped.
    if (test && !endsWith(test->test_suite_name(), kSuffix))
        ADD_FAILURE() << "suite " << test->test_suite_name()
                      << " runs only inside a namespace, so its name must end in " << kSuffix
                      << ": ctest leaves such suites to the test that runs them there";
    return current() == name;
}

// A RUN line remembers the running test; an end line counts only when it names that same test, and
// then clears it. A name still in `running` when the output ends means the inner run stopped
// during that test.
void InnerReport::read(const std::string& line)
{
    static const std::string run = "[ RUN      ]";
    // Each end marker paired, as a member pointer, with the list it fills.
    static const struct {
        std::string marker;
        std::vector<std::string> InnerReport::*list;
    } ends[] = {{"[       OK ]", &InnerReport::passed},
                {"[  FAILED  ]", &InnerReport::failed},
                {"[  SKIPPED ]", &InnerReport::skipped}};
    if (line.rfind(run, 0) == 0) {
        running = testNameAfter(line, run.size());
        return;
    }
    // A test's own end line names the test that ran; the summary's lines come when none
    // runs, so they are not counted twice.
    for (const auto& end : ends)
        if (line.rfind(end.marker, 0) == 0 && !running.empty() && testNameAfter(line, end.marker.size()) == running) {
            (this->*end.list).push_back(running);
            running.clear();
        }
}

// Checks where it is called from and the suite names, tries the set-up on its own, then runs the
// filtered program inside the namespace and judges the run from its exit status, verdict and
// printed lines.
Outcome run(const Namespace& space, const std::vector<std::string>& suites)
{
    const testing::TestInfo* self = testing::UnitTest::GetInstance()->current_test_info();
    const std::string selfSuite = self ? self->test_suite_name() : "";
    if (inside())
        return {Outcome::Failed, selfSuite + " ran inside the namespace " + current() + ", where it must not"};
    // Its filter names only suites with the suffix, so it can never run itself; and with the
    // suffix, the program's ctest entries would leave the wrapper itself out for good.
    if (endsWith(selfSuite, kSuffix))
        return {Outcome::Failed, "the wrapper's own suite " + selfSuite + " ends in " + kSuffix +
                                     ": ctest would never run it, nor anything it runs"};
    if (suites.empty()) return {Outcome::Failed, "no suite named to run inside the namespace"};
    std::string filter;
    for (const std::string& suite : suites) {
        if (!endsWith(suite, kSuffix) || suite.find_first_of("*?:-.") != std::string::npos)
            return {Outcome::Failed, "\"" + suite + "\" is not a suite name ending in " + kSuffix};
        filter += (filter.empty() ? "" : ":") + suite + ".*:*/" + suite + ".*";
    }

    // A trial of the set-up alone, its output thrown away: when it fails, this machine cannot make
    // the namespace and the suites count as skipped, not failed.
    if (Child(unshareCommand(space, space.setUp), {}, -1).wait() != 0)
        return {Outcome::Skipped, "a " + space.name + " namespace cannot be made here (unshare " +
                                      space.unshare.front() + " or its set-up failed); its tests were not run"};

    int pipe[2];
    // Close-on-exec keeps the read end out of the child, so EOF arrives once every copy of the
    // write end is closed.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {Outcome::Failed, "no pipe for the inner run"};
    const test_run::VerdictFolder verdict;
    if (!verdict.made()) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return {Outcome::Failed, "no folder for the inner run's verdict"};
    }
    // sh -c takes the arguments after the script as $0 and $@, so once the set-up succeeds exec
    // replaces the shell with this program and its flags; a failed set-up exits with 77.
    std::vector<std::string> command = unshareCommand(space, "{ " + space.setUp + "; } || exit 77; exec \"$0\" \"$@\"");
    command.insert(command.end(), {selfPath(), "--gtest_filter=" + filter, "--gtest_color=no"});
    // Flushed first, so this line comes before anything the child writes to the shared output.
    std::printf("running in a %s namespace: %s\n", space.name.c_str(), filter.c_str());
    std::fflush(stdout);
    // The child sees the marker naming this namespace and the verdict folder's variable.
    Child child(command, {std::string(kMarker) + "=" + space.name, verdict.variable()}, pipe[1]);
    ::close(pipe[1]);
    InnerReport report;
    FILE* output = ::fdopen(pipe[0], "r");
    std::string line;
    // Each complete line is tallied, then echoed, so the inner run's log appears within this
    // test's output.
    const auto relay = [&] {
        report.read(line);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        line.clear();
    };
    for (int c; (c = std::fgetc(output)) != EOF;) {
        if (c == '\n')
            relay();
        else
            line += char(c);
    }
    // A last line without a newline is still tallied and echoed.
    if (!line.empty()) relay();
    std::fclose(output);
    const int status = child.wait();

    // The inner run's exit status is its verdict, as for any test program, when its tests
    // gave it; what it printed says which tests ended how, and that each named suite ran.
    const bool exited = status >= 0 && WIFEXITED(status);
    // Only a normal exit has a code for the verdict folder to check; a non-empty answer replaces
    // the status in the message.
    const std::string missed = exited ? verdict.missedVerdict(WEXITSTATUS(status)) : std::string();
    const bool skipped = exited && WEXITSTATUS(status) == test_run::kSkippedExit;
    const bool passedOrSkipped = exited && (WEXITSTATUS(status) == 0 || skipped) && missed.empty();
    // Fails on a bad status, on any failed test, or on a test that never reached its end line,
    // even when the exit code was 0.
    if (!passedOrSkipped || !report.failed.empty() || !report.running.empty()) {
        std::string why =
            "the run inside the " + space.name + " namespace " + (missed.empty() ? describeStatus(status) : missed);
        if (!report.failed.empty()) why += "; failed:" + joined(report.failed);
        if (!report.running.empty()) why += "\nended while running " + report.running;
        return {Outcome::Failed, why};
    }
    // Each requested suite must have at least one test passed or skipped, which catches a name
    // that matched no test.
    std::vector<std::string> idle;
    for (const std::string& suite : suites) {
        const auto ofSuite = [&](const std::string& test) { return suiteOf(test) == suite; };
        if (std::none_of(report.passed.begin(), report.passed.end(), ofSuite) &&
            std::none_of(report.skipped.begin(), report.skipped.end(), ofSuite))
            idle.push_back(suite);
    }
    if (!idle.empty())
        return {Outcome::Failed, "no test of these suites ran inside the " + space.name + " namespace:" + joined(idle)};
    // The exit code said skipped and nothing failed, so the outcome is Skipped, listing the tests
    // that skipped.
    if (skipped)
        return {Outcome::Skipped, "the run inside the " + space.name +
                                      " namespace skipped (each skip says why above) and the rest passed" +
                                      (report.skipped.empty() ? "" : "; skipped:" + joined(report.skipped))};
    return {Outcome::Passed, {}};
}

}  // namespace namespace_suite
