#include "tools/Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

#include "policy/Settings.h"

namespace tools {

namespace {

// The terminal as it was before echo was turned off, for the signal handler to put back.
termios savedTerminal{};
volatile sig_atomic_t echoOff = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedActions[std::size(kSignals)];

extern "C" void restoreTerminalAndDie(int signal) {
    if (echoOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// For the prompt only: what the program had set up before comes back after it.
void catchSignals() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &savedActions[i]);
}

void restoreSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &savedActions[i], nullptr);
}

} // namespace

bool typedAtTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> readPassword(const char* prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (terminal) {
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Ctrl-C at the prompt must not leave the terminal without echo.
        catchSignals();
        echoOff = 1;
        // Typing from before the prompt is dropped; what follows the prompt is kept, so the
        // prompt comes once echo is off.
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << prompt << std::flush;
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        restoreSignals();
        std::cerr << '\n';
    }
    if (!got && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> PasswordAtTerminal::password() {
    if (std::optional<std::string> setting = settings::accountPassword())
        return setting;
    if (!ask_)
        throw settings::passwordNotSet(settings::Asked::NotAtTerminal);
    if (!typedAtTerminal())
        throw settings::passwordNotSet(settings::Asked::NoTerminal);
    typed_ = true;
    return readPassword();
}

std::optional<std::string> PasswordAtTerminal::retry(int tries) {
    if (!typed_ || tries >= messages::kPasswordTries)
        return std::nullopt;
    std::cerr << messages::passwordRefused(tries + 1).toStdString() << '\n';
    return readPassword();
}

messages::PasswordFrom PasswordAtTerminal::from() const {
    return typed_ ? messages::PasswordFrom::Terminal : messages::passwordFromSettings();
}

} // namespace tools
