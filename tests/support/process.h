#pragma once
// Running a program (usually build/bin/pdx) and capturing what it prints; work in a child process.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pdxtest {

struct RunResult {
    int exitStatus = -1;  // exit code; -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[1..]), stdin from /dev/null. Throws std::runtime_error
// when it cannot be started.
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// The pdx tool in PDX_BIN_DIR.
std::filesystem::path pdxPath();
RunResult runPdx(const std::vector<std::string>& args);

// Runs `check` as a user who owns none of the files: in a child that drops to "nobody" when the
// tests run as root, who may read and write anything. Returns what `check` returned.
bool asUnprivilegedUser(const std::function<bool()>& check);

// Runs `work` in a forked child, which exits with what it returns (1 and its message on stderr
// when it throws). Returns the child's pid for waitFor.
pid_t spawn(const std::function<int()>& work);

// Waits for the child `pid`; returns its exit status, -1 when a signal ended it.
int waitFor(pid_t pid);

// Read calls this process has made so far (syscr of /proc/self/io).
uint64_t readCalls();
// Bytes this process has read so far through read() and its kin (rchar of /proc/self/io).
uint64_t bytesRead();

// Splits text into lines, dropping the line ends ("\n" or "\r\n").
std::vector<std::string> lines(const std::string& text);

// RFC 4180 parsing of a whole CSV text: rows of fields. A field is nullopt when it was empty
// and unquoted (how pdx writes NULL); "" when it was quoted and empty. Throws
// std::runtime_error on malformed quoting.
struct CsvField {
    bool null = false;
    std::string text;
    bool operator==(const CsvField&) const = default;
};
std::vector<std::vector<CsvField>> parseCsv(const std::string& text);

}  // namespace pdxtest
