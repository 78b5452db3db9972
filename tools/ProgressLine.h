#pragma once

#include <chrono>
#include <string>

#include <QString>

namespace clean {
struct Progress;
}

namespace tools {

// The progress line on standard error, for a sweep that takes longer than a second; only on a
// terminal, where it is redrawn in place, never wider than the terminal, and cleared at the end.
class ProgressLine {
public:
    explicit ProgressLine(bool dryRun);
    void show(const clean::Progress& p);
    // A line for standard output that leaves the progress line whole: when both go to the same
    // terminal, the progress line is drawn again under it.
    void printAbove(const std::string& line);
    // Clears the line, and with it the ^C that the terminal echoed after it on an interrupt.
    void clear();

private:
    void draw();
    // Blanks the line and puts the cursor back at its start.
    void erase();
    using Clock = std::chrono::steady_clock;
    bool dryRun_;
    bool terminal_;
    bool sharesTerminal_; // standard output goes to the same terminal
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    QString text_;
    int width_ = 0; // columns the line takes on the terminal now
    int reach_ = 0; // the most columns it took since it was last erased
};

} // namespace tools
