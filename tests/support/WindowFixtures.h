#pragma once

// Fixtures of the suites that drive the window: its environment and recorded boxes.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "window/MessageBoxes.h"
#include "window/frmDBClean.h"

class QSignalSpy;

namespace fixtures {

// What the window needs from outside, for a temporary application folder: the password (none:
// no setting), a fresh engine, and the boxes to show.
frmDBClean::Environment environment(const AppDir& dir, MessageBoxes* boxes,
                                    std::optional<std::string> password = kPassword);

// A press of "Clean" through the real button, returning once the press has ended: its status
// text set, or its error box shown.
bool pressClean(frmDBClean& window);
// Waits for the press that a spy on frmDBClean::pressEnded was set up for, for a test that
// presses the button its own way; a press that does not end fails the test.
bool waitForPressEnd(QSignalSpy& ended);

// A message-box stand-in that records what would have been shown.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    struct Box {
        QString text;
        Icon icon;
        QString title;
        QString informative;
    };
    void show(const QString& text, Icon icon, const QString& title = {},
              const QString& informative = {}) override {
        boxes.push_back({text, icon, title, informative});
    }
    std::vector<Box> boxes;
};

} // namespace fixtures
