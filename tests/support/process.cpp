/*
 * Starts programs and child processes for tests and turns their results into values that can be
 * compared. runProgram sends the child's output to two files in a temporary directory, waits for
 * the child to end, then reads the files into a RunResult; runPdx does the same for the pdx tool.
 * lines and parseCsv split such captured text. The pid from spawn goes to waitFor, while
 * asUnprivilegedUser does its own fork and wait in one call. The read counters are running totals,
 * so a test compares two samples.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace pdxtest {

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    TempDir dir("run");
    const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions take effect in the child, in the order added. Output goes to files rather than
    // pipes, so a child that prints a lot on both streams cannot block on a full pipe while the
    // parent waits for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::string prog = program.string();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    // argv needs writable char pointers, so the arguments are copied. The copies are not resized
    // after this, which keeps the pointers valid until posix_spawn has returned.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) throw std::runtime_error("cannot start " + prog + ": " + std::strerror(rc));

    int status = 0;
    // A signal handled in this process can interrupt the wait with EINTR; the child is still to be
    // collected then, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed for " + prog + ": " + std::strerror(errno));
    }
    RunResult r;
    // At most one of these two applies, and the other field keeps its default from RunResult.
    if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

std::filesystem::path pdxPath() {
    return std::filesystem::path(PDX_BIN_DIR) / "pdx";
}

RunResult runPdx(const std::vector<std::string>& args) {
    return runProgram(pdxPath(), args);
}

// A line end closes a line and does not open another: "a\r\n\nb\n" gives "a", "" and "b", and
// empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
        start = nl + 1;
    }
    return result;
}

std::vector<std::vector<CsvField>> parseCsv(const std::string& text) {
    std::vector<std::vector<CsvField>> rows;
    std::vector<CsvField> row;
    size_t i = 0, n = text.size();
    while (i < n) {
        CsvField f;
        if (text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n) throw std::runtime_error("CSV: unterminated quoted field");
                if (text[i] == '"') {
                    // A doubled quote stands for one quote character and the field goes on, so
                    // "a""b" in quotes is read as a"b.
                    if (i + 1 < n && text[i + 1] == '"') {
                        f.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                f.text += text[i++];
            }
            if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                throw std::runtime_error("CSV: text after a closing quote at byte " + std::to_string(i));
        } else {
            while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"')
                    throw std::runtime_error("CSV: quote inside an unquoted field at byte " + std::to_string(i));
                f.text += text[i++];
            }
            // Set only on the unquoted path, so a quoted empty field keeps null false and differs
            // from a missing value.
            f.null = f.text.empty();
        }
        row.push_back(std::move(f));
        if (i < n && text[i] == ',') {
            ++i;
            if (i == n) row.push_back(CsvField{true, ""});
            continue;
        }
        // end of record: RFC 4180 wants CRLF
        if (i < n && text[i] == '\r') {
            if (i + 1 >= n || text[i + 1] != '\n')
                throw std::runtime_error("CSV: CR without LF at byte " + std::to_string(i));
            i += 2;
        } else if (i < n && text[i] == '\n') {
            throw std::runtime_error("CSV: bare LF line end at byte " + std::to_string(i));
        }
        rows.push_back(std::move(row));
        row.clear();
    }
    return rows;
}

pid_t spawn(const std::function<int()>& work) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = work();
        } catch (const std::exception& e) {
            std::cerr << "child " << getpid() << ": " << e.what() << "\n";
        }
        // _exit ends the child without running the exit handlers or destructors of statics it
        // inherited from the parent.
        _exit(rc);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool asUnprivilegedUser(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    // Text still buffered here would be copied into the child by fork and printed a second time
    // when the child flushes its streams.
    std::cout.flush();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are dropped before the user id, because after setuid the process may no longer
        // change them. If a step fails, check is not run and the result is false.
        bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The file holds pairs of a name with its colon and a number, so the counter is passed as
// "syscr:". Reading it takes read calls too, which show up in the next sample. Returns 0 when the
// name is not found.
uint64_t ioCounter(const std::string& counter) {
    std::ifstream in("/proc/self/io");
    for (std::string name; in >> name;) {
        uint64_t v = 0;
        in >> v;
        if (name == counter) return v;
    }
    return 0;
}

}  // namespace

uint64_t readCalls() {
    return ioCounter("syscr:");
}

uint64_t bytesRead() {
    return ioCounter("rchar:");
}

}  // namespace pdxtest
