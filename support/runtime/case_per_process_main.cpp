// The test binaries' main. The glyph cache and the renderer are process-wide
// state, so every test case must start in a fresh process: ctest runs each
// case on its own, and a binary run by hand with several cases selected does
// the same itself, running each case in a child process of its own (the
// binary again, with --gtest_filter naming just that case) and summing up.
// One selected case, and --gtest_list_tests, run here as usual.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *child_mark = "TR_TEST_CASE_CHILD";

// Runs this binary with args; its standard output is returned when capture
// is set, else shared. Returns the exit status, or -1.
int run_self(const std::vector<std::string> &args, bool capture, std::string *out)
{
    int fds[2] = {-1, -1};
    if (capture && pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (capture) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        }
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        setenv(child_mark, "1", 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    if (capture) {
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out->append(buf, (size_t)n);
        close(fds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full names of the cases that --gtest_list_tests prints: a suite line
// ("Suite." and perhaps a comment), then its cases indented by two spaces.
std::vector<std::string> parse_list(const std::string &listing)
{
    std::vector<std::string> cases;
    std::string suite;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        const size_t comment = line.find("  #");
        if (comment != std::string::npos)
            line.resize(comment);
        if (line.empty())
            continue;
        if (line.rfind("  ", 0) == 0)
            cases.push_back(suite + line.substr(2));
        else
            suite = line;
    }
    return cases;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (getenv(child_mark) || GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    std::vector<std::string> list_args = args;
    list_args.push_back("--gtest_list_tests");
    std::string listing;
    if (run_self(list_args, true, &listing) != 0) {
        fprintf(stderr, "%s: cannot list the test cases\n", args[0].c_str());
        return 1;
    }
    const std::vector<std::string> cases = parse_list(listing);
    if (cases.size() <= 1)
        return RUN_ALL_TESTS();

    printf("[ one case per process ] %zu cases, each in a process of its own\n", cases.size());
    fflush(stdout);
    std::vector<std::string> failed;
    for (const std::string &c : cases) {
        std::vector<std::string> child = {args[0], "--gtest_brief=1"};
        child.insert(child.end(), args.begin() + 1, args.end());
        child.push_back("--gtest_filter=" + c);
        if (run_self(child, false, nullptr) != 0)
            failed.push_back(c);
    }
    printf("[ one case per process ] %zu of %zu cases passed\n", cases.size() - failed.size(),
           cases.size());
    for (const std::string &c : failed)
        printf("[ one case per process ] FAILED: %s\n", c.c_str());
    return failed.empty() ? 0 : 1;
}
