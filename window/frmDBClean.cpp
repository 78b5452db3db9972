#include "window/frmDBClean.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPalette>
#include <QProgressDialog>
#include <QShortcut>
#include <QUrl>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <iostream>

#include "clean/Keep.h"
#include "db/Database.h"
#include "db/Files.h"
#include "policy/Keeping.h"
#include "policy/Kept.h"
#include "policy/Messages.h"
#include "policy/Names.h"
#include "policy/Process.h"
#include "window/Contrast.h"
#include "window/FolderChooser.h"
#include "window/KeptChooser.h"
#include "window/MessageBoxes.h"
#include "window/PasswordPrompt.h"
#include "window/StatusLabel.h"
#include "window/WindowIcon.h"

namespace {
// Positions are given in twips; at 96 dots per inch 15 of them make a pixel.
constexpr int px(int twips) {
    return twips / 15;
}

const QColor kNavy(0, 0, 128);
const QColor kDarkRed(128, 0, 0);

// The design's colour wherever it can be read on the window's background; a lighter (or
// darker) shade of it where the desktop's palette would make it vanish.
void setTextColour(QWidget* w, const QColor& colour, const QPalette& window) {
    QPalette p = w->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText,
                   contrast::readable(colour, window.color(group, QPalette::Window)));
    w->setPalette(p);
}
// Whether the label shows the whole text within its box, wrapped as it wraps it.
bool keeping() {
    try {
        return settings::keepDeleted();
    } catch (const db::Error&) {
        return false;
    }
}
bool fits(const QLabel& label, const QString& text) {
    const QRect box = label.contentsRect();
    const QRect needed = label.fontMetrics().boundingRect(
        box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return needed.height() <= box.height();
}
} // namespace

frmDBClean::frmDBClean(Environment env, QWidget* parent)
    : QWidget(parent), Label1(new QLabel(this)), lblStatus(new StatusLabel(this)),
      cmdClean(new QPushButton(this)), env_(std::move(env)), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("frmDBClean"));
    setWindowTitle(messages::kWindowTitle);
    setWindowIcon(cleanerIcon());
    resize(px(4410), px(1590));
    // The design's client area is the smallest box that holds all three controls whole.
    setMinimumSize(px(4410), px(1590));
    // The boxes are fixed in pixels, and the description must fit its three lines in 41 of
    // them: the desktop's usual 10 pt sans leaves it cut off after two and a half. A condensed
    // face at a pixel size keeps the text whole whatever the screen's dots per inch.
    QFont face(QStringLiteral("DejaVu Sans Condensed"));
    face.setStyleHint(QFont::SansSerif);
    face.setPixelSize(10);
    setFont(face);

    // The button is the one control that takes the focus; the labels take none.
    cmdClean->setObjectName(QStringLiteral("cmdClean"));
    cmdClean->setText(messages::kCleanButton);
    cmdClean->setGeometry(px(2865), px(1005), px(1455), px(330));
    cmdClean->setAutoDefault(false);
    cmdClean->setDefault(false);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setText(messages::kDescription);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(px(135), px(60), px(4095), px(615));

    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblStatus->setGeometry(px(135), px(780), px(2550), px(765));
    applyTextColours();

    cmdClean->setFocus();

    // Around the three controls, never in place of them: the menu that a right click, the Menu
    // key and Shift+F10 open, and the keys that close a desktop program's window.
    menu_->setObjectName(QStringLiteral("menu"));
    menu_->setToolTipsVisible(true);
    keepAction_ = menu_->addAction(messages::kKeepDeletedRows);
    keepAction_->setCheckable(true);
    putBackAction_ = menu_->addAction(messages::kPutBackRows);
    showKeptAction_ = menu_->addAction(messages::kShowKeptFiles);
    menu_->addSeparator();
    chooseFolderAction_ = menu_->addAction(messages::kChooseFolderItem);
    changePasswordAction_ = menu_->addAction(messages::kChangePassword);
    connect(menu_, &QMenu::aboutToShow, this, &frmDBClean::prepareMenu);
    connect(keepAction_, &QAction::triggered, this, &frmDBClean::keepDeletedRows);
    connect(putBackAction_, &QAction::triggered, this, &frmDBClean::putBackRows);
    connect(showKeptAction_, &QAction::triggered, this, &frmDBClean::showKeptFiles);
    connect(chooseFolderAction_, &QAction::triggered, this, &frmDBClean::chooseFolder);
    connect(changePasswordAction_, &QAction::triggered, this, &frmDBClean::changePassword);
    // From the keyboard the menu opens over the button, which holds the focus.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this] { popUpMenu(cmdClean->mapToGlobal(cmdClean->rect().center())); });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);

    connect(&job_, &DatabaseJob::progressed, this, &frmDBClean::showProgress);
    connect(&job_, &DatabaseJob::ended, this, &frmDBClean::workEnded);
    connect(cmdClean, &QPushButton::clicked, this, &frmDBClean::dispatchClick);
    updateHelp();
}

frmDBClean::~frmDBClean() = default;

frmDBClean::LoadResult frmDBClean::Form_Load() {
    return open({env_.folder, env_.folderSource}, Opening::AtStart);
}

frmDBClean::LoadResult frmDBClean::open(settings::FolderChoice where, Opening how) {
    // A password typed in the dialog: kept until the sign-in has taken it, for "Remember it".
    std::string typed;
    const process::Wipe wipe{typed};
    bool fromDialog = false;
    bool remember = false;
    int asked = 0;
    messages::PasswordFrom setting = messages::PasswordFrom::Nowhere;
    const auto ask = [&](const QString& refusal) -> std::optional<std::string> {
        ++asked;
        std::optional<PasswordPrompt::Answer> answer = env_.prompt->ask(
            where.folder, refusal, messages::rememberItHint(settings::passwordStore()));
        std::optional<std::string> password;
        if (!answer)
            return password;
        const process::Wipe given{answer->password};
        fromDialog = true;
        remember = answer->remember;
        typed = answer->password;
        password = answer->password;
        return password;
    };
    const startup::PasswordSource password = [&]() -> std::optional<std::string> {
        if (how != Opening::NewPassword)
            if (std::optional<std::string> stored = env_.password()) {
                setting = env_.passwordFrom ? env_.passwordFrom() : messages::PasswordFrom::Nowhere;
                return stored;
            }
        if (!env_.prompt)
            return std::nullopt;
        if (std::optional<std::string> given = ask({}))
            return given;
        throw settings::passwordNotSet(settings::Asked::DialogCancelled);
    };
    const startup::RetrySource retry = [&](int) -> std::optional<std::string> {
        if (!env_.prompt)
            return std::nullopt;
        // A stored password that the workgroup file refused is asked for anew, three tries in
        // all; one from the variable is the user's to change.
        if (!fromDialog)
            return setting == messages::PasswordFrom::Key ||
                           setting == messages::PasswordFrom::Keyring
                       ? ask(messages::storedPasswordRefused(setting))
                       : std::nullopt;
        if (asked >= messages::kPasswordTries)
            return std::nullopt;
        return ask(messages::passwordRefused(asked + 1));
    };

    for (;;) {
        auto outcome = startup::openCardDatabase(where.folder, password, env_.engine, false, retry);
        if (outcome.kind == startup::Outcome::Kind::DatabaseMissing ||
            outcome.kind == startup::Outcome::Kind::WorkgroupMissing) {
            if (!chooseAnotherFolder(where, outcome.kind))
                return how == Opening::AtStart ? LoadResult::EndProgram : LoadResult::Show;
            continue;
        }
        // A new password that is not taken changes nothing: the window goes on as it was.
        if (how == Opening::NewPassword && outcome.kind != startup::Outcome::Kind::Opened) {
            if (outcome.error && outcome.error->number() != db::errc::PasswordNotSet)
                showLoadError(*outcome.error, where, messages::PasswordFrom::Dialog);
            return LoadResult::Show;
        }
        handles_ = std::move(outcome.handles);
        env_.folder = where.folder;
        env_.folderSource = where.source;
        openError_ = outcome.error;
        keptHelp_.clear();
        // Stored on the user's word, once the folder is known to hold both files.
        if (where.source == settings::FolderSource::Chosen && outcome.filesFound) {
            try {
                settings::storeDatabaseFolder(where.folder);
            } catch (const db::Error& e) {
                showLoadError(e, where, messages::PasswordFrom::Nowhere);
            }
        }
        if (remember && handles_.workspace) {
            try {
                const settings::Remembered remembered = settings::rememberAccountPassword(typed);
                if (!remembered.notTaken.isEmpty())
                    env_.boxes->show(messages::keyringNotTaken(remembered),
                                     MessageBoxes::Icon::None);
            } catch (const db::Error& e) {
                showLoadError(e, where, messages::PasswordFrom::Nowhere);
            }
        }
        if (outcome.kind == startup::Outcome::Kind::Failed)
            showLoadError(*outcome.error, where,
                          fromDialog ? messages::PasswordFrom::Dialog : setting);
        updateHelp();
        return LoadResult::Show;
    }
}

std::string frmDBClean::chooserStart(const settings::FolderChoice& where) const {
    if (where.source != settings::FolderSource::Program)
        return where.folder;
    // The program's own folder holds no one's data: the folder last chosen, else home.
    try {
        const settings::FolderChoice stored = settings::chooseDatabaseFolder({});
        if (stored.source == settings::FolderSource::Key)
            return stored.folder;
    } catch (const db::Error&) {
    }
    return QFile::encodeName(QDir::homePath()).toStdString();
}

bool frmDBClean::chooseAnotherFolder(settings::FolderChoice& where, startup::Outcome::Kind kind) {
    const QString text = messages::fileMissing(kind);
    const QString informative = messages::folderSearched(where, kind, env_.chooser != nullptr);
    if (!env_.chooser) {
        env_.boxes->show(text, MessageBoxes::Icon::Warning, messages::kFileNotFoundTitle,
                         informative);
        return false;
    }
    if (!env_.boxes->offer(text, MessageBoxes::Icon::Warning, messages::kFileNotFoundTitle,
                           informative, messages::kChooseFolderButton))
        return false;
    std::optional<std::string> chosen = env_.chooser->choose(chooserStart(where));
    if (!chosen)
        return false;
    where = {std::move(*chosen), settings::FolderSource::Chosen};
    return true;
}

void frmDBClean::showLoadError(const db::Error& error, const settings::FolderChoice& where,
                               messages::PasswordFrom password) {
    env_.boxes->show(messages::loadError(error), MessageBoxes::Icon::None, {},
                     messages::nextStep(error, where, password));
}

void frmDBClean::cmdClean_Click() {
    // A second press while a sweep runs is refused: the job holds the database until its end.
    if (job_.running())
        return;
    if (!handles_.database)
        throw messages::noDatabaseOpen(openError_);
    statusBefore_ = lblStatus->status();
    // From here until the sweep has ended the database belongs to the job.
    swept_ = {};
    work_ = Work::Sweep;
    job_.start(handles_.database, [this](db::Database& database, const DatabaseJob::Tell& tell,
                                         const DatabaseJob::Stop& stop) {
        clean::SweepHooks hooks;
        hooks.progress = [&](const clean::Progress& p) {
            tell({.done = p.rowsLookedAt,
                  .total = p.rowsEstimate,
                  .deleted = p.deleted,
                  .waitingForReader = p.waitingForReader});
        };
        hooks.stopRequested = stop;
        // Read at each press, so that a changed setting counts from the next one on.
        hooks.machinery = settings::machinery();
        const std::unique_ptr<clean::RecoveryKeeper> keeper = kept::keeperFor({});
        hooks.keeper = keeper.get();
        const auto told = [&] {
            if (keeper) {
                swept_.keptFile = keeper->file();
                swept_.rowsKept = keeper->rowsKept();
            }
        };
        try {
            swept_.result = clean::sweepOrphanPictures(database, hooks);
        } catch (...) {
            told();
            throw;
        }
        told();
    });
    cmdClean->setEnabled(false);
    setCursor(Qt::BusyCursor);
    showProgress({});
}

void frmDBClean::dispatchClick() {
    // One press at a time: the button is out of use while a sweep runs, and a click that comes
    // through anyway finds the job busy.
    if (job_.running())
        return;
    // Qt lets no exception pass through its event loop; the error is shown here instead, and
    // the window stays, so that the user can try again once the cause is gone.
    try {
        cmdClean_Click();
    } catch (...) {
        showError(std::current_exception());
    }
    if (!job_.running())
        emit pressEnded();
}

void frmDBClean::showError(const std::exception_ptr& error) {
    env_.boxes->show(messages::clickError(error), MessageBoxes::Icon::None);
}

void frmDBClean::showProgress(const DatabaseJob::Progress& progress) {
    if (work_ == Work::PutBack) {
        if (putBackProgress_) {
            putBackProgress_->setLabelText(
                messages::putBackProgress(progress.done, progress.total, putBack_.file));
            putBackProgress_->setValue(
                int(std::min<std::int64_t>(progress.done, putBackProgress_->maximum())));
        }
        return;
    }
    const QString text = messages::progressText(progress.done, progress.total, progress.deleted,
                                                {.waitingForReader = progress.waitingForReader});
    // The box is fixed: past a million rows the whole words would lose their last line.
    const QString shown = fits(*lblStatus, text) ? text : messages::briefProgress(text);
    if (shown != lblStatus->status())
        lblStatus->setStatus(shown);
}

void frmDBClean::workEnded() {
    if (work_ == Work::Sweep) {
        sweepEnded();
        return;
    }
    std::exception_ptr error;
    try {
        job_.finish(handles_.database);
    } catch (...) {
        error = std::current_exception();
    }
    putBackDone(error);
}

void frmDBClean::sweepEnded() {
    std::exception_ptr error;
    try {
        job_.finish(handles_.database);
    } catch (...) {
        error = std::current_exception();
    }
    const clean::SweepResult result = swept_.result;
    unsetCursor();
    cmdClean->setEnabled(true);
    cmdClean->setFocus();
    keptHelp_ =
        swept_.rowsKept > 0 ? messages::keptHelp(swept_.rowsKept, swept_.keptFile) : QString();
    updateHelp();
    if (closing_) {
        // The user asked to go: no box holds the program back. An error is still not passed
        // off as success.
        if (error) {
            failedWhileClosing_ = true;
            std::cerr << messages::forTerminal(error).toStdString() << '\n';
        }
        closing_ = false;
        emit pressEnded();
        close();
        return;
    }
    if (error) {
        lblStatus->setStatus(statusBefore_);
        showError(error);
    } else if (result.stopped) {
        lblStatus->setStatus(statusBefore_);
    } else {
        lblStatus->setStatus(messages::statusText(result.deleted));
    }
    emit pressEnded();
}

void frmDBClean::closeEvent(QCloseEvent* event) {
    if (job_.running()) {
        closing_ = true;
        job_.requestStop();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void frmDBClean::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTextColours();
    QWidget::changeEvent(event);
}

void frmDBClean::applyTextColours() {
    setTextColour(Label1, kNavy, palette());
    setTextColour(lblStatus, kDarkRed, palette());
}

void frmDBClean::updateHelp() {
    QString help = keptHelp_;
    if (help.isEmpty()) {
        if (handles_.database)
            help = messages::worksOn(handles_.database->path(), keeping(), settings::keptFolder());
        else if (job_.running())
            help = lblStatus->toolTip();
        else
            help = messages::noDatabaseHelp(openError_);
    }
    lblStatus->setToolTip(help);
    lblStatus->setAccessibleDescription(help);
}

void frmDBClean::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu opens over the button, which holds the focus.
    popUpMenu(event->reason() == QContextMenuEvent::Keyboard
                  ? cmdClean->mapToGlobal(cmdClean->rect().center())
                  : event->globalPos());
    event->accept();
}

void frmDBClean::popUpMenu(const QPoint& at) {
    if (!menu_->isVisible())
        menu_->popup(at);
}

void frmDBClean::prepareMenu() {
    const bool idle = !job_.running();
    const bool byVariable = settings::keepSetByVariable();
    bool keep = false;
    try {
        keep = settings::keepDeleted();
    } catch (const db::Error&) {
        // A value that is neither true nor false: unticked, and ticking it mends the key.
    }
    keepAction_->setChecked(keep);
    keepAction_->setEnabled(idle && !byVariable);
    keepAction_->setToolTip(messages::keepDeletedHint(byVariable));
    putBackAction_->setEnabled(idle && handles_.database && env_.keptChooser);
    putBackAction_->setToolTip(messages::putBackHint(bool(handles_.database)));
    chooseFolderAction_->setEnabled(idle && env_.chooser);
    changePasswordAction_->setEnabled(idle && env_.prompt);
}

void frmDBClean::keepDeletedRows(bool keep) {
    try {
        settings::storeKeepDeleted(keep);
    } catch (const db::Error& e) {
        showError(std::make_exception_ptr(e));
    }
    updateHelp();
}

void frmDBClean::showKeptFiles() {
    const std::string folder = settings::keptFolder();
    struct stat sb {};
    if (::stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        env_.boxes->show(messages::nothingKept(folder), MessageBoxes::Icon::None);
        return;
    }
    if (!QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder)))))
        env_.boxes->show(messages::notOpened(folder), MessageBoxes::Icon::None);
}

void frmDBClean::chooseFolder() {
    if (job_.running() || !env_.chooser)
        return;
    std::optional<std::string> chosen =
        env_.chooser->choose(chooserStart({env_.folder, env_.folderSource}));
    if (!chosen)
        return;
    open({std::move(*chosen), settings::FolderSource::Chosen}, Opening::ChosenFolder);
}

void frmDBClean::changePassword() {
    if (job_.running() || !env_.prompt)
        return;
    open({env_.folder, env_.folderSource}, Opening::NewPassword);
}

void frmDBClean::putBackRows() {
    if (job_.running() || !handles_.database || !env_.keptChooser)
        return;
    const std::string folder = settings::keptFolder();
    const std::string database = handles_.database->path();
    std::vector<kept::File> files;
    try {
        files = kept::filesOf(*handles_.database, folder);
    } catch (...) {
        showError(std::current_exception());
        return;
    }
    if (files.empty()) {
        env_.boxes->show(messages::noKeptFiles(database, folder), MessageBoxes::Icon::None,
                         messages::kPutBackTitle);
        return;
    }
    QStringList entries;
    for (const kept::File& f : files)
        entries << messages::keptEntry(f.made, f.rows, f.path);
    const std::optional<int> chosen =
        env_.keptChooser->choose(messages::putBackLabel(database, folder), entries);
    if (!chosen || *chosen < 0 || *chosen >= int(files.size()))
        return;
    putBack_ = {files[std::size_t(*chosen)].path, files[std::size_t(*chosen)].rows, {}};
    work_ = Work::PutBack;
    try {
        job_.start(handles_.database, [this](db::Database& database, const DatabaseJob::Tell& tell,
                                             const DatabaseJob::Stop& stop) {
            // Told a few times a second: each row is told once its step has committed.
            using Clock = std::chrono::steady_clock;
            auto next = Clock::now();
            std::int64_t done = 0;
            clean::RestoreHooks hooks;
            hooks.stopRequested = stop;
            hooks.machinery = settings::machinery();
            hooks.row = [&](const db::KeptRow&, const db::Value&, clean::RestoreOutcome,
                            const db::Error*) {
                ++done;
                if (Clock::now() >= next) {
                    next = Clock::now() + std::chrono::milliseconds(100);
                    tell({.done = done, .total = putBack_.rows});
                }
            };
            putBack_.result = kept::putBack(database, putBack_.file, hooks);
        });
    } catch (...) {
        showError(std::current_exception());
        return;
    }
    cmdClean->setEnabled(false);
    setCursor(Qt::BusyCursor);
    putBackProgress_ = new QProgressDialog(
        messages::putBackProgress(0, putBack_.rows, putBack_.file), messages::kStop, 0,
        int(std::min<std::int64_t>(putBack_.rows, INT_MAX)), this);
    putBackProgress_->setObjectName(QStringLiteral("putBackProgress"));
    putBackProgress_->setWindowTitle(messages::kPutBackTitle);
    putBackProgress_->setWindowModality(Qt::WindowModal);
    putBackProgress_->setAutoClose(false);
    putBackProgress_->setAutoReset(false);
    putBackProgress_->setMinimumDuration(500);
    connect(putBackProgress_, &QProgressDialog::canceled, this, [this] { job_.requestStop(); });
}

void frmDBClean::putBackDone(std::exception_ptr error) {
    if (putBackProgress_) {
        putBackProgress_->disconnect(this);
        putBackProgress_->deleteLater();
        putBackProgress_ = nullptr;
    }
    unsetCursor();
    cmdClean->setEnabled(true);
    cmdClean->setFocus();
    work_ = Work::Sweep;
    updateHelp();
    if (closing_) {
        closing_ = false;
        if (error) {
            failedWhileClosing_ = true;
            std::cerr << messages::forTerminal(error).toStdString() << '\n';
        }
        emit putBackEnded();
        close();
        return;
    }
    if (error)
        env_.boxes->show(messages::putBackError(error), MessageBoxes::Icon::None,
                         messages::kPutBackTitle);
    else
        env_.boxes->show(messages::putBackResult(putBack_.result, putBack_.file),
                         MessageBoxes::Icon::None, messages::kPutBackTitle);
    emit putBackEnded();
}
