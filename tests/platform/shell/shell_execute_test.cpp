/*
 * Runs shell_execute against real scripts and files in a temporary folder made fresh for each test
 * by SetUp and removed by TearDown. One test checks that the parameter text reaches a started
 * script as split arguments and that its exit code is read back through SpawnedProcess. The other
 * checks that failed starts report numeric error codes and leave the process unstarted.
 */
#include "platform/shell/shell_execute.h"

#include "platform/process/spawned_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ShellExecuteTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so on success pattern holds the created folder's name.
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-shell-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string write(const std::string& name, const std::string& text, mode_t mode)
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before chmod runs.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(ShellExecuteTest, StartsTheProgramWithTheSplitParameters)
{
    const std::string out = dir_ + "/args.txt";
    const std::string program = write(
        "show-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\nexit 7\n", 0700);
    SpawnedProcess process;
    uint32_t error = 99;
    // error starts at 99 so the check below proves that success writes 0; the two backslashes
    // before the closing quote come back as one, and \" inside quotes gives a literal quote.
    ASSERT_TRUE(shell_execute("open", program, R"(/SILENT /DIR="C:\Corvane dir\\" "a\"b")", &process, &error));
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(process.waitMs(-1));
    int code = 0;
    ASSERT_TRUE(process.exitCode(&code));
    EXPECT_EQ(code, 7);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "/SILENT\n/DIR=C:\\Corvane dir\\\na\"b\n");
}

TEST_F(ShellExecuteTest, FailuresCarryTheShellErrorCodes)
{
    // Mode 0600 leaves the file without execute permission.
    const std::string notExecutable = write("plain.txt", "text", 0600);
    // Each case pairs a verb and target with the code expected: 2 for a missing file, 5 for a file
    // without execute permission or a folder, 1155 for the print verb.
    struct Case {
        std::string verb;
        std::string file;
        uint32_t error;
    } cases[] = {
        {"open", dir_ + "/missing.exe", 2},
        {"runas", notExecutable, 5},
        {"open", dir_, 5},
        {"print", notExecutable, 1155},
    };
    for (const Case& c : cases) {
        uint32_t error = 0;
        SpawnedProcess process;
        EXPECT_FALSE(shell_execute(c.verb, c.file, "", &process, &error)) << c.file;
        EXPECT_EQ(error, c.error) << c.verb << " " << c.file;
        // A failed start must leave the process object unstarted.
        EXPECT_FALSE(process.started());
    }
}

}  // namespace
