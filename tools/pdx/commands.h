#pragma once
// The commands of `pdx`. Each takes its parsed arguments and returns the exit status; errors
// are thrown and reported by main (status 1), usage errors as UsageError (status 2).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/format/context.h"
#include "output.h"

namespace pdxtool {

// A command line pdx cannot run; its message says what is wrong with it whole.
class UsageError : public pdx::Error {
public:
    using pdx::Error::Error;
};

struct Args {
    std::vector<std::string> positional;         // after the command name
    std::map<std::string, std::string> options;  // "--format json" -> {"format", "json"}
    std::map<std::string, size_t> optionAt;      // how many positional arguments came before it
    bool help = false;                           // --help or -h among the options
    // What the engine works with: its notices go to stderr.
    std::shared_ptr<const pdx::EngineContext> context;

    // The positional argument `i`, or a UsageError naming `what`.
    const std::string& at(size_t i, const char* what) const;
    std::string option(const std::string& name, const std::string& fallback = "") const;
    Format format() const;
    int codePage() const;  // --codepage N, 0 when not given
};

int cmdTables(const Args& args);
int cmdSchema(const Args& args);
int cmdDump(const Args& args);
int cmdCheck(const Args& args);
int cmdRebuild(const Args& args);
int cmdProtect(const Args& args);
int cmdUnprotect(const Args& args);
int cmdSample(const Args& args);
int cmdSql(const Args& args);
int cmdExport(const Args& args);
int cmdSync(const Args& args);

}  // namespace pdxtool
