// pdx sql writes rows as the statement steps, in bounded memory, and tells running out of
// memory in Japanese.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Address space pdx may take: far more than it needs to start, far less than the machine has.
constexpr rlim_t kMemoryLimit = rlim_t(256) << 20;

constexpr const char* kEndless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r";

// pdx sql DIR STATEMENT in a child limited to kMemoryLimit, its output read through pipes.
class LimitedPdx {
public:
    LimitedPdx(const std::string& dir, const std::string& statement) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string program = pdxtest::pdxPath().string();
        pid_ = fork();
        if (pid_ == 0) {
            rlimit limit{kMemoryLimit, kMemoryLimit};
            setrlimit(RLIMIT_AS, &limit);
            dup2(out[1], 1);
            dup2(err[1], 2);
            const char* argv[] = {program.c_str(), "sql", dir.c_str(), statement.c_str(), nullptr};
            execv(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~LimitedPdx() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // The next line of standard output (without its line end), waiting at most `patience`;
    // empty when none came.
    std::string line(std::chrono::seconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string l = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, size_t(n));
        }
    }

    // Reads standard output to its end, keeping none of it, and standard error; waits for
    // the exit status (-1 when a signal ended it, or when it ran a minute and was killed).
    int finish(std::string& err) {
        char buffer[1 << 16];
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = 2;
        while (open > 0 && poll(p, 2, 60'000) > 0) {
            for (auto& f : p) {
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
                const ssize_t n = read(f.fd, buffer, sizeof buffer);
                if (n > 0 && f.fd == err_) err.append(buffer, size_t(n));
                if (n <= 0) {
                    f.fd = -1;
                    --open;
                }
            }
        }
        if (open > 0) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string pending_;
};

TEST(PdxSqlStream, RunawayQueryShowsItsFirstRowsAtOnce) {
    pdxtest::TempDir dir;
    LimitedPdx pdx(dir.path().string(), kEndless);
    EXPECT_EQ(pdx.line(std::chrono::seconds(10)), "n");
    EXPECT_EQ(pdx.line(std::chrono::seconds(10)), "1");
    // Far more rows than the memory limit could hold, were they kept.
    for (int n = 2; n <= 3'000'000; ++n) {
        const std::string l = pdx.line(std::chrono::seconds(10));
        if (l != std::to_string(n)) FAIL() << "row " << n << ": \"" << l << "\"";
    }
}

TEST(PdxSqlStream, RunningOutOfMemoryEndsInJapaneseWithStatus1) {
    struct Case {
        const char* what;
        const char* statement;
    };
    const Case cases[] = {
        // SQLite's own allocation fails: a value that doubles at each step, not shown.
        {"growing value",
         "WITH RECURSIVE r(n, s) AS (SELECT 1, 'x' UNION ALL SELECT n + 1, s || s FROM r) SELECT n, length(s) FROM r"},
        // A runaway query with rows too large for pdx to copy and encode: its own allocation fails.
        {"large rows",
         "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n, randomblob(80000000) FROM r"},
        // Rows that double in size: SQLite's allocation or pdx's copies fail, whichever first.
        {"growing rows", "WITH RECURSIVE r(n, s) AS (SELECT 1, 'x' UNION ALL SELECT n + 1, s || s FROM r) SELECT n, s FROM r"},
    };
    pdxtest::TempDir dir;
    for (const auto& c : cases) {
        LimitedPdx pdx(dir.path().string(), c.statement);
        std::string err;
        EXPECT_EQ(pdx.finish(err), 1) << c.what;
        EXPECT_NE(err.find("pdx: メモリが足りません。"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(err.find("std::"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(pdxtest::lines(err).size(), 1u) << c.what << ": " << err;
    }
}

}  // namespace
