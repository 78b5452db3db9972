#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "clean/Restore.h"
#include "clean/Sweep.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "policy/Startup.h"
#include "window/DatabaseJob.h"

class FolderChooser;
class KeptChooser;
class MessageBoxes;
class PasswordPrompt;
class QAction;
class QMenu;
class QProgressDialog;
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
        // Where the password setting holds its value: the dialog asks again for a stored one
        // that is refused, and the boxes tell where it came from; unset: neither.
        std::function<messages::PasswordFrom()> passwordFrom{};
        // Behind "Choose Folder...", the dialog that asks for a password no setting holds and
        // the list of "Put Back Rows..."; without them, none is offered.
        FolderChooser* chooser = nullptr;
        PasswordPrompt* prompt = nullptr;
        KeptChooser* keptChooser = nullptr;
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
    // A sweep runs, or kept rows are being put back.
    bool sweeping() const noexcept { return job_.running() && work_ == Work::Sweep; }
    bool puttingBack() const noexcept { return job_.running() && work_ == Work::PutBack; }
    // For tests: run on the job's thread after each step of the presses from now on.
    void afterEachStep(std::function<void()> hook) { job_.afterStep = std::move(hook); }
    // True once a sweep that was stopped by a close ended in an error after all; the program
    // then ends with a failure status.
    bool failedWhileClosing() const noexcept { return failedWhileClosing_; }
    // The window's menu, opened by a right click, the Menu key or Shift+F10.
    QMenu* menu() const noexcept { return menu_; }

    QLabel* const Label1;
    StatusLabel* const lblStatus;
    QPushButton* const cmdClean;

signals:
    // A press has ended: its status text is set or its error box has been shown.
    void pressEnded();
    // Putting back has ended: its result or its error has been shown.
    void putBackEnded();

protected:
    // A close during a sweep stops it after the step in progress, and the window closes
    // once it has stopped.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // How an opening of the folder came about: at start (a missing file may end the program),
    // from "Choose Folder..." in the menu, or from "Change Password..." (the dialog asks first,
    // whatever the settings hold).
    enum class Opening { AtStart, ChosenFolder, NewPassword };
    LoadResult open(settings::FolderChoice where, Opening how);
    // Shows the warning of a missing file; true when the user chose another folder to look in,
    // which is then in where.
    bool chooseAnotherFolder(settings::FolderChoice& where, startup::Outcome::Kind kind);
    // Where the folder chooser starts: the folder last chosen, else the home folder, never the
    // program's own folder.
    std::string chooserStart(const settings::FolderChoice& where) const;
    // Shows the four lines of an error at start, with the next step under them.
    void showLoadError(const db::Error& error, const settings::FolderChoice& where,
                       messages::PasswordFrom password);
    // Runs the click handler; an error that escapes it is shown, and the program goes on.
    void dispatchClick();
    // Shows the box of an error of any type.
    void showError(const std::exception_ptr& error);
    void showProgress(const DatabaseJob::Progress& progress);
    void workEnded();
    void sweepEnded();
    void putBackDone(std::exception_ptr error);
    void applyTextColours();
    // The status line's tooltip and accessible description, for the state the window is in.
    void updateHelp();

    void popUpMenu(const QPoint& at);
    void prepareMenu();
    void keepDeletedRows(bool keep);
    void putBackRows();
    void showKeptFiles();
    void chooseFolder();
    void changePassword();

    Environment env_;
    // While a sweep runs the job holds the database, and handles_.database is empty.
    startup::Handles handles_;
    // Declared after the handles: work still running at the end is stopped and waited for
    // before the workspace goes.
    DatabaseJob job_;
    enum class Work { Sweep, PutBack } work_ = Work::Sweep;
    // What the job's work leaves, read once it has ended.
    struct Swept {
        clean::SweepResult result;
        std::string keptFile;
        std::int64_t rowsKept = 0;
    } swept_;
    struct PutBack {
        std::string file;
        std::int64_t rows = 0;
        clean::RestoreResult result;
    } putBack_;
    // Why the database is not open, when an opening failed.
    std::optional<db::Error> openError_;
    QString statusBefore_;
    QString keptHelp_;
    bool closing_ = false;
    bool failedWhileClosing_ = false;

    QMenu* const menu_;
    QAction* keepAction_ = nullptr;
    QAction* putBackAction_ = nullptr;
    QAction* showKeptAction_ = nullptr;
    QAction* chooseFolderAction_ = nullptr;
    QAction* changePasswordAction_ = nullptr;
    QProgressDialog* putBackProgress_ = nullptr;
};
