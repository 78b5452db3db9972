#include "tools/ProgressLine.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "clean/Sweep.h"
#include "policy/Messages.h"

namespace tools {

namespace {
// Columns of the terminal, less one: a line that reaches the last column wraps on some
// terminals, and \r would then go back to the start of the wrapped part only.
int usableColumns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1;
    return 79;
}

bool sameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void put(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

ProgressLine::ProgressLine(bool dryRun)
    : dryRun_(dryRun), terminal_(::isatty(STDERR_FILENO) == 1),
      sharesTerminal_(terminal_ && ::isatty(STDOUT_FILENO) == 1 &&
                      sameFile(STDOUT_FILENO, STDERR_FILENO)) {}

void ProgressLine::show(const clean::Progress& p) {
    const auto now = Clock::now();
    if (!terminal_ || now - start_ < std::chrono::seconds(1) ||
        now - drawn_ < std::chrono::milliseconds(100))
        return;
    drawn_ = now;
    // The same words as the window's status line while it sweeps.
    text_ = messages::progressText(p.rowsLookedAt, p.rowsEstimate, p.deleted,
                                   {.dryRun = dryRun_, .waitingForReader = p.waitingForReader});
    draw();
}

void ProgressLine::draw() {
    // Cut where a word ends rather than inside a number.
    QString shown = text_;
    if (const int columns = usableColumns(); shown.size() > columns) {
        shown.truncate(columns);
        if (const auto blank = shown.lastIndexOf(QLatin1Char(' ')); blank > 0)
            shown.truncate(blank);
    }
    QString out = QLatin1Char('\r') + shown;
    if (shown.size() < width_)
        out += QString(width_ - shown.size(), QLatin1Char(' '));
    width_ = static_cast<int>(shown.size());
    reach_ = std::max(reach_, width_);
    put(out);
}

void ProgressLine::printAbove(const std::string& line) {
    if (!sharesTerminal_ || width_ == 0) {
        std::fputs((line + "\n").c_str(), stdout);
        return;
    }
    erase();
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    draw();
}

void ProgressLine::clear() {
    if (width_ > 0)
        erase();
}

void ProgressLine::erase() {
    // A ^C is echoed where the line ended when it was typed, which may be past the line drawn
    // since: blank as far as any line reached, and two more.
    const int columns = std::min(reach_ + 2, usableColumns());
    put(QLatin1Char('\r') + QString(columns, QLatin1Char(' ')) + QLatin1Char('\r'));
    width_ = 0;
    reach_ = 0;
}

} // namespace tools
