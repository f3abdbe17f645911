// pdx protect / unprotect: set or remove a table's password. The password is asked on the
// terminal with echo off, or read as one line from a descriptor a script hands over
// (--password-fd); it is never taken from the command line, shown or kept.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "commands.h"
#include "engine/error.h"
#include "engine/paradox/ddl/protect.h"
#include "engine/paradox/format/catalog.h"

namespace pdxtool {
namespace {

// The terminal's settings while echo is off, put back by a signal that ends pdx meanwhile.
int gTty = -1;
termios gSaved;

void restoreAndDie(int sig) {
    tcsetattr(gTty, TCSAFLUSH, &gSaved);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Clears a password from memory before its string lets the bytes go.
struct Secret {
    std::string text;
    ~Secret() { wipe(); }
    void wipe() {
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
        text.clear();
    }
};

// One line from `fd`, without its end; false at the end of input before a line.
bool readLine(int fd, Secret& out) {
    out.wipe();
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !out.text.empty();
        if (c == '\n') return true;
        if (c != '\r') out.text.push_back(c);
    }
}

void askOnTerminal(int tty, const char* prompt, Secret& out) {
    termios off = gSaved;
    off.c_lflag &= tcflag_t(~(ECHO | ECHONL));
    gTty = tty;
    struct sigaction sa {}, oldInt {}, oldTerm {};
    sa.sa_handler = restoreAndDie;
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    (void)!write(tty, prompt, std::strlen(prompt));
    tcsetattr(tty, TCSAFLUSH, &off);
    const bool got = readLine(tty, out);
    tcsetattr(tty, TCSAFLUSH, &gSaved);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    (void)!write(tty, "\n", 1);
    if (!got) throw pdx::Error("パスワードが入力されませんでした");
}

// The password from --password-fd, or asked on the terminal (twice when `confirm`).
void askPassword(const Args& args, bool confirm, Secret& out) {
    const std::string fdText = args.option("password-fd");
    if (!fdText.empty()) {
        int fd = -1;
        try {
            fd = std::stoi(fdText);
        } catch (const std::exception&) {
        }
        if (fd < 0 || std::to_string(fd) != fdText)
            throw UsageError("--password-fd \"" + fdText + "\" は記述子の番号ではありません");
        if (!readLine(fd, out)) throw pdx::Error("記述子 " + fdText + " からパスワードを読めませんでした");
        return;
    }
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0 || tcgetattr(tty, &gSaved) != 0) {
        if (tty >= 0) close(tty);
        throw pdx::Error("パスワードを尋ねる端末がありません（スクリプトからは --password-fd で渡してください）");
    }
    try {
        askOnTerminal(tty, "パスワード: ", out);
        if (confirm) {
            Secret again;
            askOnTerminal(tty, "もう一度パスワード: ", again);
            if (again.text != out.text) throw pdx::Error("2 回のパスワードが一致しません。テーブルは変えていません");
        }
    } catch (...) {
        close(tty);
        throw;
    }
    close(tty);
}

std::filesystem::path tablePath(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string& name = args.at(1, "TABLE");
    auto catalog = pdx::listTables(dir);
    const auto* entry = pdx::findTable(catalog, name);
    if (!entry) throw pdx::Error(dir + ": \"" + name + "\" という表はありません");
    return entry->path;
}

}  // namespace

int cmdProtect(const Args& args) {
    const auto db = tablePath(args);
    Secret password;
    askPassword(args, true, password);
    pdx::protectTable(db, password.text, *args.context);
    std::cout << db.filename().string() << ": パスワードで保護しました\n";
    return 0;
}

int cmdUnprotect(const Args& args) {
    const auto db = tablePath(args);
    Secret password;
    askPassword(args, false, password);
    pdx::unprotectTable(db, password.text, *args.context);
    std::cout << db.filename().string() << ": パスワードの保護を外しました\n";
    return 0;
}

}  // namespace pdxtool
