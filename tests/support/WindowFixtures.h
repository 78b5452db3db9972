#pragma once

// Fixtures of the suites that drive the window: its environment and recorded boxes.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "window/FolderChooser.h"
#include "window/KeptChooser.h"
#include "window/MessageBoxes.h"
#include "window/PasswordPrompt.h"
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
        QString offered{}; // the second button, when the box has one
    };
    void show(const QString& text, Icon icon, const QString& title = {},
              const QString& informative = {}) override {
        boxes.push_back({text, icon, title, informative});
    }
    // Records the box with its second button, and answers with the next of choices: true for
    // the second button, OK once they are used up.
    bool offer(const QString& text, Icon icon, const QString& title, const QString& informative,
               const QString& button) override {
        boxes.push_back({text, icon, title, informative, button});
        if (choices.empty())
            return false;
        const bool second = choices.front();
        choices.erase(choices.begin());
        return second;
    }
    std::vector<Box> boxes;
    std::vector<bool> choices;
};

// A folder chooser that answers with the next of its folders (nothing: Cancel), and records where
// it was asked to start.
class RecordingFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> choose(const std::string& startIn) override {
        startedIn.push_back(startIn);
        if (answers.empty())
            return std::nullopt;
        std::optional<std::string> next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> startedIn;
};

// A password dialog that answers with the next of its answers (nothing: Cancel), and records the
// refusal it showed each time.
class RecordingPasswordPrompt final : public PasswordPrompt {
public:
    std::optional<Answer> ask(const std::string& folder, const QString& refusal,
                              const QString& remember) override {
        folders.push_back(folder);
        refusals.push_back(refusal);
        remembering.push_back(remember);
        if (answers.empty())
            return std::nullopt;
        std::optional<Answer> next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    std::vector<std::optional<Answer>> answers;
    std::vector<std::string> folders;
    QStringList refusals;
    QStringList remembering; // what it said beside "Remember it", each time
};

// The list of "Put Back Rows..." answered with the next of its answers (nothing: Cancel); what
// it showed each time is kept.
class RecordingKeptChooser final : public KeptChooser {
public:
    std::optional<int> choose(const QString& label, const QStringList& entries) override {
        labels << label;
        shown.push_back(entries);
        if (answers.empty())
            return std::nullopt;
        const std::optional<int> next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
    std::vector<std::optional<int>> answers;
    QStringList labels;
    std::vector<QStringList> shown;
};

} // namespace fixtures
