#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/Startup.h"

class MessageBoxes;
class StatusLabel;

// The cleaner's one window. Its state between events is the two engine handles; the rest is
// what it was given to find the files, the password and the engine, and to show boxes.
class frmDBClean : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        std::string folder; // of both files, as the bytes the file system holds
        startup::PasswordSource password;
        startup::EngineSource engine;
        MessageBoxes* boxes = nullptr;
    };
    enum class LoadResult { Show, EndProgram };

    explicit frmDBClean(Environment env, QWidget* parent = nullptr);
    ~frmDBClean() override;

    // The load handler: runs once before the window is first shown. EndProgram means a
    // database file is missing; its warning has been shown and the window must never appear.
    LoadResult Form_Load();
    // The work of a press of "Clean"; its errors leave it for the dispatch.
    void cmdClean_Click();

    const startup::Handles& handles() const noexcept { return handles_; }

    QLabel* const Label1;
    StatusLabel* const lblStatus;
    QPushButton* const cmdClean;

private:
    // Runs the click handler; an error that escapes it is shown, and the program goes on.
    void dispatchClick();

    Environment env_;
    startup::Handles handles_;
};
