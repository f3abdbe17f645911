// pdx sync DIR --to postgres URL [--once] | pdx sync --config FILE [--once]: keeps a PostgreSQL
// copy of a folder in step while other programs write its tables, until SIGTERM or SIGINT.
// Progress, lag and errors go to standard error one line each, for journald.
//
// The configuration file (the service's, under /etc/pdxdesk/sync/) holds `folder = DIR` and
// `url = URL` lines, with blank lines and `#` comments; the URL stays out of the command line,
// where every user of the machine could read it.
#include <csignal>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "engine/error.h"
#include "export/sync.h"

namespace pdxtool {
namespace {

std::atomic<bool> stopRequested{false};

void onStop(int) {
    stopRequested = true;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void readConfig(const std::string& file, pdxexport::SyncOptions& options) {
    std::ifstream in(file);
    if (!in) throw pdx::Error(file + ": 設定ファイルを読めません");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trimmed(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trimmed(line.substr(eq + 1));
        if (eq == std::string::npos || value.empty())
            throw pdx::Error(file + ": " + std::to_string(number) + " 行目は「名前 = 値」の形ではありません");
        if (key == "folder")
            options.folder = value;
        else if (key == "url")
            options.url = value;
        else
            throw pdx::Error(file + ": " + std::to_string(number) + " 行目の \"" + key +
                             "\" は設定の名前ではありません（folder か url）");
    }
    if (options.folder.empty()) throw pdx::Error(file + ": folder = DIR がありません");
    if (options.url.empty()) throw pdx::Error(file + ": url = URL がありません");
}

}  // namespace

int cmdSync(const Args& args) {
    pdxexport::SyncOptions options;
    if (args.options.count("config")) {
        if (!args.positional.empty() || args.options.count("to"))
            throw UsageError("--config と DIR や --to は一緒に指定できません");
        readConfig(args.option("config"), options);
    } else {
        options.folder = args.at(0, "DIR");
        auto to = args.optionAt.find("to");
        if (to == args.optionAt.end()) throw UsageError("--to postgres URL が指定されていません");
        if (args.option("to") != "postgres")
            throw UsageError("pdx sync の写し先は postgres だけです（--to " + args.option("to") + "）");
        if (to->second != 1 || args.positional.size() != 2)
            throw UsageError("--to postgres のすぐ後に URL が必要です");
        options.url = args.positional[1];
    }
    options.codePage = args.codePage();
    options.context = args.context;
    options.once = args.options.count("once") > 0;
    options.stop = &stopRequested;
    options.log = [](const std::string& line) { std::cerr << "pdx sync: " << line << std::endl; };
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return pdxexport::follow(options);
}

}  // namespace pdxtool
