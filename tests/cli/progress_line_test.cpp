// ombrel-scan's progress line: drawn and erased on a terminal (a pseudo-terminal here), absent
// from pipes; and its text.
#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

struct Seen {
    std::string terminal;  // what the pseudo-terminal received
    std::string out;       // standard output, when a pipe
    std::string err;       // standard error, when a pipe
    int status = -1;
};

// Runs ombrel-scan DIR in the C.UTF-8 locale with standard output and standard error each on a
// raw pseudo-terminal or on a pipe; TERM as given, unset when null.
Seen RunScan(const std::string& dir, bool outOnTerminal, bool errOnTerminal,
             const char* term = "xterm") {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    termios raw{};
    cfmakeraw(&raw);  // no translation of "\n": the bytes arrive as written
    winsize size{24, 80, 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid == 0) {
        if (!outOnTerminal) dup2(outPipe[1], STDOUT_FILENO);
        if (!errOnTerminal) dup2(errPipe[1], STDERR_FILENO);
        setenv("LC_ALL", "C.UTF-8", 1);
        if (term)
            setenv("TERM", term, 1);
        else
            unsetenv("TERM");
        execl(OMBREL_SCAN, OMBREL_SCAN, dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Seen seen;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return seen;
    }
    // Read all three until each ends; the terminal ends (EIO) when the child has closed it.
    struct Source {
        int fd;
        std::string* into;
    } sources[] = {{master, &seen.terminal}, {outPipe[0], &seen.out}, {errPipe[0], &seen.err}};
    for (int open = 3; open > 0;) {
        pollfd fds[3];
        for (int i = 0; i < 3; ++i) fds[i] = {sources[i].fd, POLLIN, 0};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll";
            break;
        }
        for (int i = 0; i < 3; ++i) {
            if (sources[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(sources[i].fd, buf, sizeof buf);
            if (n > 0) {
                sources[i].into->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(sources[i].fd);
                sources[i].fd = -1;
                --open;
            }
        }
    }
    waitpid(pid, &seen.status, 0);
    return seen;
}

class ProgressLineTest : public testing::Test {
protected:
    void SetUp() override {
        tree.File("big/f", 3000);
        tree.File("Files/f", 1500);
        tree.File("loose", 700);
    }
    test::TempTree tree;
    const std::string output =
        "Ombrel 5.08 KB\n3000\t2.93 KB\tbig/\n1500\t1.46 KB\tFiles/\n700\t700 Bytes\tFiles\n";
};

// Frames "\rTEXT\e[K", the first at zero and none past the totals, then the erasure.
void ExpectFramesThenErasure(const std::string& terminal) {
    static const std::string kErase = "\r\x1b[K";
    ASSERT_GE(terminal.size(), kErase.size());
    EXPECT_EQ(terminal.substr(terminal.size() - kErase.size()), kErase);
    const std::string frames = terminal.substr(0, terminal.size() - kErase.size());
    EXPECT_EQ(frames.rfind("\r0 Bytes  0\x1b[K", 0), 0u) << frames;
    // Each frame: SIZE (Bytes or KB, digits and a point), two spaces, FILES (0 to 3).
    const auto isSize = [](const std::string& size) {
        const size_t space = size.find(' ');
        if (space == 0 || space == std::string::npos) return false;
        const std::string unit = size.substr(space + 1);
        return (unit == "Bytes" || unit == "KB") &&
               size.find_first_not_of("0123456789.") == space;
    };
    static const std::string kEnd = "\x1b[K";
    int lastFiles = 0;
    for (size_t at = 0; at < frames.size();) {
        ASSERT_EQ(frames[at], '\r') << "between frames: " << frames;
        const size_t end = frames.find(kEnd, at);
        ASSERT_NE(end, std::string::npos) << frames;
        const std::string text = frames.substr(at + 1, end - at - 1);
        const size_t gap = text.rfind("  ");
        ASSERT_NE(gap, std::string::npos) << text;
        EXPECT_TRUE(isSize(text.substr(0, gap))) << text;
        const std::string files = text.substr(gap + 2);
        ASSERT_TRUE(files.size() == 1 && files[0] >= '0' && files[0] <= '3') << text;
        EXPECT_GE(files[0] - '0', lastFiles);
        lastFiles = files[0] - '0';
        at = end + kEnd.size();
    }
}

TEST_F(ProgressLineTest, OnATerminalOnlyAndErasedBeforeTheResult) {
    // Standard error a terminal, standard output a pipe: the rows are exactly today's.
    Seen seen = RunScan(tree.root(), false, true);
    EXPECT_EQ(seen.status, 0);
    EXPECT_EQ(seen.out, output);
    ExpectFramesThenErasure(seen.terminal);

    // Both on the terminal: the line is gone before the first row is written.
    seen = RunScan(tree.root(), true, true);
    EXPECT_EQ(seen.status, 0);
    const size_t rows = seen.terminal.find("Ombrel ");
    ASSERT_NE(rows, std::string::npos) << seen.terminal;
    EXPECT_EQ(seen.terminal.substr(rows), output);
    ExpectFramesThenErasure(seen.terminal.substr(0, rows));

    // Standard error a pipe: nothing on it, whatever standard output is.
    for (const bool outOnTerminal : {false, true}) {
        seen = RunScan(tree.root(), outOnTerminal, false);
        EXPECT_EQ(seen.status, 0);
        EXPECT_EQ(seen.err, "");
        EXPECT_EQ(outOnTerminal ? seen.terminal : seen.out, output);
    }
}

TEST_F(ProgressLineTest, NoneOnADumbTerminalOrWithoutTERM) {
    for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
        const Seen seen = RunScan(tree.root(), false, true, term);
        EXPECT_EQ(seen.status, 0);
        EXPECT_EQ(seen.out, output);
        EXPECT_EQ(seen.terminal, "") << (term ? term : "unset");
    }
}

TEST_F(ProgressLineTest, RefusedFolderShowsOnlyTheMessage) {
    const std::string missing = tree.Path("missing");
    const Seen seen = RunScan(missing, false, true);
    EXPECT_EQ(WEXITSTATUS(seen.status), 1);
    EXPECT_EQ(seen.terminal, "ombrel-scan: " + missing +
                                 ": 指定されたパスが見つかりません. (No such file or directory)\n");
}

TEST(ProgressText, SizeTextAndTheLocalesGrouping) {
    struct Case {
        const char* locale;
        ScanProgress::Figures figures;
        std::string text;
    };
    const Case cases[] = {
        {"C.UTF-8", {0, 0}, "0 Bytes  0"},
        {"C.UTF-8", {1536, 1'234'567}, "1.50 KB  1234567"},
        {"de_DE.UTF-8", {1536, 1'234'567}, "1,50 KB  1.234.567"},
        {"de_DE.UTF-8", {INT64_MAX, 999}, "ERROR  999"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(std::setlocale(LC_NUMERIC, c.locale), nullptr) << "scripts/setup.sh makes it";
        SetDecimalSeparator(DecimalSeparatorFromLocale());
        EXPECT_EQ(ProgressText(c.figures), c.text) << c.locale;
    }
    std::setlocale(LC_NUMERIC, "C");
    SetDecimalSeparator(".");
}

}  // namespace
}  // namespace ombrel
