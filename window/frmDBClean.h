#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <functional>

#include "policy/Messages.h"
#include "policy/Settings.h"
#include "policy/Startup.h"
#include "window/SweepJob.h"

class FolderChooser;
class MessageBoxes;
class PasswordPrompt;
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
        // What chose the folder, for the next steps the boxes give.
        settings::FolderSource folderSource = settings::FolderSource::Program;
        // Where the password setting holds its value, for the same; unset: not told.
        std::function<messages::PasswordFrom()> passwordFrom{};
        // Behind "Choose Folder..." and the dialog that asks for a password no setting holds;
        // without them, neither is offered.
        FolderChooser* chooser = nullptr;
        PasswordPrompt* prompt = nullptr;
    };
    enum class LoadResult { Show, EndProgram };

    explicit frmDBClean(Environment env, QWidget* parent = nullptr);
    ~frmDBClean() override;

    // The load handler: runs once before the window is first shown. EndProgram means a
    // database file is missing and the user chose no folder that holds both; its warning has
    // been shown and the window must never appear.
    LoadResult Form_Load();
    // The work of a press of "Clean": starts the sweep off the window's thread. Its errors, and
    // those of the sweep when it ends, leave it for the dispatch.
    void cmdClean_Click();

    const startup::Handles& handles() const noexcept { return handles_; }
    bool sweeping() const noexcept { return job_.running(); }
    // For tests: run on the sweep's thread after each step of the presses from now on.
    void afterEachStep(std::function<void()> hook) { job_.afterStep = std::move(hook); }
    // True once a sweep that was stopped by a close ended in an error after all; the program
    // then ends with a failure status.
    bool failedWhileClosing() const noexcept { return failedWhileClosing_; }

    QLabel* const Label1;
    StatusLabel* const lblStatus;
    QPushButton* const cmdClean;

signals:
    // A press has ended: its status text is set or its error box has been shown.
    void pressEnded();

protected:
    // A close during a sweep stops it after the step in progress, and the window closes
    // once it has stopped.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shows the warning of a missing file; true when the user chose another folder to look in,
    // which is then in where.
    bool chooseAnotherFolder(settings::FolderChoice& where, startup::Outcome::Kind kind);
    // Shows the four lines of an error at start, with the next step under them.
    void showLoadError(const db::Error& error, const settings::FolderChoice& where,
                       messages::PasswordFrom password);
    // Runs the click handler; an error that escapes it is shown, and the program goes on.
    void dispatchClick();
    // Shows the box of an error of any type.
    void showError(const std::exception_ptr& error);
    void showProgress(const QString& text);
    void sweepEnded();
    void applyTextColours();

    Environment env_;
    // While a sweep runs the job holds the database, and handles_.database is empty.
    startup::Handles handles_;
    // Declared after the handles: a sweep still running at the end is stopped and waited for
    // before the workspace goes.
    SweepJob job_;
    QString statusBefore_;
    bool closing_ = false;
    bool failedWhileClosing_ = false;
};
