// pdx: the command-line companion of pdxdesk, on the same engine.
#include <cstring>
#include <iostream>

#include "commands.h"
#include "engine/paradox/transaction.h"

namespace pdxtool {
namespace {

const char* kUsage =
    "usage: pdx COMMAND ARGS [--format csv|json] [--codepage N]\n"
    "  pdx tables DIR              list the tables of a folder\n"
    "  pdx schema DIR TABLE        fields, code page, version and record count\n"
    "  pdx dump DIR TABLE          every record (CSV, or JSON Lines with --format json)\n"
    "  pdx check DIR [TABLE]       look for damage in one table or in all of them\n"
    "  pdx sample DIR [--force]    write the demo database into a folder\n"
    "  pdx sql DIR STATEMENT       run one SQL statement; rows as with dump\n"
    "  pdx export DIR [TABLE...] --to sqlite FILE|--to postgres URL [--update]\n"
    "                              copy the tables into another database, or bring it in step\n";

struct CommandEntry {
    const char* name;
    int (*run)(const Args&);
};

const CommandEntry kCommands[] = {
    {"tables", cmdTables}, {"schema", cmdSchema}, {"dump", cmdDump},     {"check", cmdCheck},
    {"sample", cmdSample}, {"sql", cmdSql},       {"export", cmdExport},
};

// Options that take a value.
const char* kValueOptions[] = {"format", "codepage", "to"};

Args parseArgs(int argc, char** argv) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
            args.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2), value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else {
            bool takesValue = false;
            for (const char* o : kValueOptions) takesValue |= name == o;
            if (takesValue) {
                if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
                value = argv[++i];
            }
        }
        args.options[name] = value;
        args.optionAt[name] = args.positional.size();
    }
    return args;
}

}  // namespace

const std::string& Args::at(size_t i, const char* what) const {
    if (i >= positional.size()) throw UsageError(std::string("missing ") + what);
    return positional[i];
}

std::string Args::option(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

Format Args::format() const {
    std::string f = option("format", "csv");
    if (f == "csv") return Format::Csv;
    if (f == "json") return Format::Json;
    throw UsageError("unknown format \"" + f + "\" (csv or json)");
}

int Args::codePage() const {
    std::string cp = option("codepage", "0");
    try {
        size_t used = 0;
        int n = std::stoi(cp, &used);
        if (used == cp.size() && n >= 0 && n <= 65535) return n;
    } catch (const std::exception&) {}
    throw UsageError("code page \"" + cp + "\" is not a number");
}

}  // namespace pdxtool

int main(int argc, char** argv) {
    using namespace pdxtool;
    std::ios::sync_with_stdio(false);
    pdx::setRecoveryNotice([](const std::string& message) { std::cerr << "pdx: " << message << "\n"; });
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        (argc < 2 ? std::cerr : std::cout) << kUsage;
        return argc < 2 ? 2 : 0;
    }
    try {
        for (const auto& c : kCommands) {
            if (std::strcmp(argv[1], c.name) == 0) return c.run(parseArgs(argc, argv));
        }
        throw UsageError(std::string("unknown command \"") + argv[1] + "\"");
    } catch (const UsageError& e) {
        std::cout.flush();
        std::cerr << "pdx: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "pdx: " << e.what() << "\n";
        return 1;
    }
}
