// pdx: the command-line companion of pdxdesk, on the same engine.
#include <cstring>
#include <iostream>
#include <new>

#include "commands.h"
#include "engine/error.h"

namespace pdxtool {
namespace {

// Goes to stdout when help is asked for and to stderr after a usage error. It is not built from
// kCommands, so a new option has to be entered in both.
const char* kUsage =
    "usage: pdx COMMAND ARGS [OPTIONS] [--] [ARGS]\n"
    "  pdx tables DIR              list the tables of a folder\n"
    "  pdx schema DIR TABLE [--codepage N]\n"
    "                              fields, code page, version, block size and record count\n"
    "  pdx dump DIR TABLE [--format csv|json] [--codepage N]\n"
    "                              every record (CSV, or JSON Lines with --format json)\n"
    "  pdx check DIR [TABLE] [--codepage N] [--repair]\n"
    "                              look for damage in one table or in all of them,\n"
    "                              for records that break the .VAL rules and for what\n"
    "                              interrupted operations left (--repair clears ours)\n"
    "  pdx rebuild DIR TABLE [--block-size N]\n"
    "                              make the .PX and every secondary index anew from the records;\n"
    "                              with --block-size, move the table into blocks of N KiB\n"
    "                              (1, 2, 4, 16, 32: 65,535 blocks of N KiB is the most a table holds)\n"
    "  pdx protect DIR TABLE [--password-fd N]\n"
    "  pdx unprotect DIR TABLE [--password-fd N]\n"
    "                              set or remove a table's password, asked on the terminal\n"
    "                              (or read as one line from descriptor N)\n"
    "  pdx sample DIR [--force]    write the demo database into a folder\n"
    "  pdx sql DIR STATEMENT [--format csv|json] [--codepage N]\n"
    "                              run one SQL statement; rows as with dump\n"
    "  pdx sql DIR -f FILE [--format csv|json] [--codepage N]\n"
    "                              run the statements of a script file in order, all in one\n"
    "                              transaction unless it has its own BEGIN/COMMIT; the first that\n"
    "                              fails stops it and rolls back; rows of the last query\n"
    "  pdx export DIR [TABLE...] --to sqlite FILE|--to postgres URL [--update] [--codepage N]\n"
    "                              copy the tables into another database, or bring it in step\n"
    "  pdx sync DIR --to postgres URL [--once] [--codepage N] | pdx sync --config FILE [--once]\n"
    "                              keep a PostgreSQL copy of the folder in step while programs\n"
    "                              write it, until stopped (--once: one pass)\n"
    "  --  ends the options: what follows is taken as it is (a statement that starts with --)\n";

// The largest size_t, so the check for extra arguments in parseArgs cannot fail for a command with
// this limit.
constexpr size_t kAny = size_t(-1);

// One row of the command table. The two option lists decide how parseOption reads a word: a name
// in valueOptions may use up the argument after it, one in flags does not, and one in neither is
// refused.
struct CommandEntry {
    const char* name;
    int (*run)(const Args&);
    size_t minArgs, maxArgs;                // positional arguments after the command name
    std::vector<const char*> valueOptions;  // --NAME VALUE or --NAME=VALUE
    std::vector<const char*> flags;         // --NAME alone
};

const CommandEntry kCommands[] = {
    {"tables", cmdTables, 1, 1, {}, {}},
    {"schema", cmdSchema, 2, 2, {"codepage"}, {}},
    {"dump", cmdDump, 2, 2, {"format", "codepage"}, {}},
    {"check", cmdCheck, 1, 2, {"codepage"}, {"repair"}},
    {"rebuild", cmdRebuild, 2, 2, {"block-size"}, {}},
    {"protect", cmdProtect, 2, 2, {"password-fd"}, {}},
    {"unprotect", cmdUnprotect, 2, 2, {"password-fd"}, {}},
    {"sample", cmdSample, 1, 1, {}, {"force"}},
    {"sql", cmdSql, 1, 2, {"format", "codepage", "file"}, {}},
    {"export", cmdExport, 1, kAny, {"to", "codepage"}, {"update"}},
    {"sync", cmdSync, 0, 2, {"to", "config", "codepage"}, {"once"}},
};

bool listed(const std::vector<const char*>& names, const std::string& name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

bool isHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

// One "--NAME[=VALUE]" argument at argv[i]; a value option may take the next argument.
void parseOption(const CommandEntry& c, int argc, char** argv, int& i, Args& args) {
    // Skips the two dashes. --format=json is split at the first = into format and json; a plain
    // --format leaves value empty for now.
    std::string name = argv[i] + 2, value;
    const bool inline_ = name.find('=') != std::string::npos;
    if (inline_) {
        // The value is taken first, since the next line cuts it off name.
        value = name.substr(name.find('=') + 1);
        name = name.substr(0, name.find('='));
    }
    const std::string shown = "--" + name;
    const std::string command = std::string("pdx ") + c.name;
    if (listed(c.flags, name)) {
        if (inline_) throw UsageError("オプション " + shown + " は値をとりません（" + argv[i] + "）");
    } else if (listed(c.valueOptions, name)) {
        if (!inline_) {
            if (i + 1 >= argc) throw UsageError("オプション " + shown + " には値が必要です");
            // i is the loop index of parseArgs, so moving it on keeps the value from being read
            // again as an argument. The next word is taken whatever it looks like, even with a
            // leading dash.
            value = argv[++i];
        }
    } else {
        throw UsageError(command + " に " + shown + " というオプションはありません");
    }
    // A repeated option is an error; the last one does not win. -f is stored under "file" as well,
    // so "-f a --file b" ends here.
    if (args.options.count(name)) throw UsageError("オプション " + shown + " が 2 回指定されています");
    // A flag is stored with an empty value, so its presence in the map is what tells that it was
    // given.
    args.options[name] = value;
    // In "export DIR T --to sqlite F" two positional arguments come before --to, so optionAt holds
    // 2 and positional[2] is F, the first one after the option.
    args.optionAt[name] = args.positional.size();
}

// Options may come anywhere until "--"; after it every argument is positional. A lone "-"
// is an argument, any other word that starts with "-" an option.
Args parseArgs(const CommandEntry& c, int argc, char** argv) {
    Args args;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Tested first, so that once the options have ended even -f or a second "--" is kept as an
        // argument. An empty argument is positional too, because a[0] of an empty string is the
        // null character.
        if (optionsEnded || a == "-" || a[0] != '-') {
            args.positional.push_back(a);
        } else if (a == "-f" && std::string(c.name) == "sql") {
            // The short form of --file, as other database shells take a script.
            if (i + 1 >= argc) throw UsageError("オプション -f にはファイル名が必要です");
            if (args.options.count("file")) throw UsageError("オプション -f が 2 回指定されています");
            args.options["file"] = argv[++i];
            args.optionAt["file"] = args.positional.size();
        } else if (a == "--") {
            optionsEnded = true;
        } else if (isHelp(a)) {
            args.help = true;
        } else if (a.rfind("--", 0) == 0) {
            parseOption(c, argc, argv, i, args);
        } else {
            throw UsageError(std::string("pdx ") + c.name + " に " + a + " というオプションはありません");
        }
    }
    // Returned before the count below, so help is shown however many arguments came with it.
    if (args.help) return args;
    // positional[maxArgs] is the first one too many: for "tables A B" maxArgs is 1 and the message
    // names B.
    if (args.positional.size() > c.maxArgs)
        throw UsageError(std::string("pdx ") + c.name + " への余分な引数です: \"" + args.positional[c.maxArgs] + "\"");
    return args;
}

const CommandEntry& findCommand(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return c;
    if (!name.empty() && name[0] == '-') throw UsageError("コマンドより前にオプション " + name + " は置けません");
    throw UsageError("不明なコマンドです: \"" + name + "\"");
}

}  // namespace

const std::string& Args::at(size_t i, const char* what) const {
    if (i >= positional.size()) throw UsageError(std::string(what) + " が指定されていません");
    return positional[i];
}

// The fallback stands in only for an option that was not given. "--format=" stores an empty value,
// which is returned as it is and which format() then refuses.
std::string Args::option(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

Format Args::format() const {
    std::string f = option("format", "csv");
    if (f == "csv") return Format::Csv;
    if (f == "json") return Format::Json;
    throw UsageError("出力形式 \"" + f + "\" はありません（csv か json）");
}

int Args::codePage() const {
    std::string cp = option("codepage", "0");
    try {
        size_t used = 0;
        int n = std::stoi(cp, &used);
        // used tells how far stoi read: "932x" gives 932 but only 3 of 4 characters, so it is
        // refused.
        if (used == cp.size() && n >= 0 && n <= 65535) return n;
    } catch (const std::exception&) {}
    // Reached both when the test above fails, as for -1, and when stoi throws, as for "abc" or a
    // number too large for int.
    throw UsageError("コードページ \"" + cp + "\" は 0 から 65535 までの数ではありません");
}

}  // namespace pdxtool

int main(int argc, char** argv) {
    using namespace pdxtool;
    std::ios::sync_with_stdio(false);
    auto context = std::make_shared<pdx::EngineContext>();
    context->recoveryNotice = [](const std::string& message) { std::cerr << "pdx: " << message << "\n"; };
    context->indexNotice = [](const std::string& message) { std::cerr << "pdx: 注意: " << message << "\n"; };
    // Covers help given alone; after a command name parseArgs notes it and the same text is
    // printed below.
    if (argc == 2 && isHelp(argv[1])) {
        std::cout << kUsage;
        return 0;
    }
    try {
        if (argc < 2) throw UsageError("コマンドが指定されていません");
        const CommandEntry& command = findCommand(argv[1]);
        Args args = parseArgs(command, argc, argv);
        args.context = context;
        if (args.help) {
            std::cout << kUsage;
            return 0;
        }
        return command.run(args);
    } catch (const UsageError& e) {
        // UsageError is caught ahead of its base pdx::Error, whose handler would otherwise take it
        // and return 1 without the usage text. Output still held in cout is flushed so that it
        // comes before the message.
        std::cout.flush();
        std::cerr << "pdx: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const pdx::Error& e) {
        std::cout.flush();
        std::cerr << "pdx: " << e.message() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        // bad_alloc is a std::exception too, so its handler has to stand before the general one to
        // give the engine's wording.
        std::cout.flush();
        std::cerr << "pdx: " << pdx::kOutOfMemory << "\n";
        return 1;
    } catch (const std::exception& e) {
        // the libraries' own
        std::cout.flush();
        std::cerr << "pdx: " << e.what() << "\n";
        return 1;
    }
}
