// VAVEZuzOdudivu-workgroup FILE USER: adds USER to the workgroup file or replaces its password.
// The password is the first line of standard input, not echoed on a terminal.

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "db/Error.h"
#include "db/Workgroup.h"

namespace {
std::optional<std::string> readPassword() {
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    if (!got && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: VAVEZuzOdudivu-workgroup FILE USER  (password on standard input)\n";
        return 2;
    }
    std::optional<std::string> password = readPassword();
    if (!password) {
        std::cerr << "VAVEZuzOdudivu-workgroup: no password on standard input\n";
        return 1;
    }
    try {
        db::workgroup::addAccount(argv[1], argv[2], *password);
    } catch (const db::Error& e) {
        sodium_memzero(password->data(), password->size());
        std::cerr << "VAVEZuzOdudivu-workgroup: " << e.description() << '\n';
        return 1;
    }
    sodium_memzero(password->data(), password->size());
    return 0;
}
