#include "window/frmDBClean.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>

#include <iostream>

#include "clean/Sweep.h"
#include "policy/Messages.h"
#include "policy/Process.h"
#include "window/Contrast.h"
#include "window/FolderChooser.h"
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
bool fits(const QLabel& label, const QString& text) {
    const QRect box = label.contentsRect();
    const QRect needed = label.fontMetrics().boundingRect(
        box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return needed.height() <= box.height();
}
} // namespace

frmDBClean::frmDBClean(Environment env, QWidget* parent)
    : QWidget(parent), Label1(new QLabel(this)), lblStatus(new StatusLabel(this)),
      cmdClean(new QPushButton(this)), env_(std::move(env)) {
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

    connect(&job_, &SweepJob::progressed, this, &frmDBClean::showProgress);
    connect(&job_, &SweepJob::ended, this, &frmDBClean::sweepEnded);
    connect(cmdClean, &QPushButton::clicked, this, &frmDBClean::dispatchClick);
}

frmDBClean::~frmDBClean() = default;

frmDBClean::LoadResult frmDBClean::Form_Load() {
    settings::FolderChoice where{env_.folder, env_.folderSource};
    // A password typed in the dialog: kept until the sign-in has taken it, for "Remember it".
    std::string typed;
    const process::Wipe wipe{typed};
    bool fromDialog = false;
    bool remember = false;
    const auto take = [&](std::optional<PasswordPrompt::Answer> answer) {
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
        if (std::optional<std::string> setting = env_.password())
            return setting;
        if (!env_.prompt)
            return std::nullopt;
        return take(env_.prompt->ask(where.folder, {}));
    };
    const startup::RetrySource retry = [&](int tries) -> std::optional<std::string> {
        if (!fromDialog || tries >= messages::kPasswordTries)
            return std::nullopt;
        return take(env_.prompt->ask(where.folder, messages::passwordRefused(tries + 1)));
    };

    for (;;) {
        auto outcome = startup::openCardDatabase(where.folder, password, env_.engine, false, retry);
        if (outcome.kind == startup::Outcome::Kind::DatabaseMissing ||
            outcome.kind == startup::Outcome::Kind::WorkgroupMissing) {
            if (!chooseAnotherFolder(where, outcome.kind))
                return LoadResult::EndProgram;
            continue;
        }
        handles_ = std::move(outcome.handles);
        env_.folder = where.folder;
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
                settings::storeAccountPassword(typed);
            } catch (const db::Error& e) {
                showLoadError(e, where, messages::PasswordFrom::Nowhere);
            }
        }
        if (outcome.kind == startup::Outcome::Kind::Failed)
            showLoadError(*outcome.error, where,
                          fromDialog          ? messages::PasswordFrom::Dialog
                          : env_.passwordFrom ? env_.passwordFrom()
                                              : messages::PasswordFrom::Nowhere);
        return LoadResult::Show;
    }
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
    std::optional<std::string> chosen = env_.chooser->choose(where.folder);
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
        throw messages::noDatabaseOpen();
    statusBefore_ = lblStatus->status();
    // From here until the sweep has ended the database belongs to the job.
    job_.start(handles_.database);
    cmdClean->setEnabled(false);
    setCursor(Qt::BusyCursor);
    showProgress(messages::progressText(0, 0, 0));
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

void frmDBClean::showProgress(const QString& text) {
    // The box is fixed: past a million rows the whole words would lose their last line.
    const QString shown = fits(*lblStatus, text) ? text : messages::briefProgress(text);
    if (shown != lblStatus->status())
        lblStatus->setStatus(shown);
}

void frmDBClean::sweepEnded() {
    clean::SweepResult result;
    std::exception_ptr error;
    try {
        result = job_.finish(handles_.database);
    } catch (...) {
        error = std::current_exception();
    }
    unsetCursor();
    cmdClean->setEnabled(true);
    cmdClean->setFocus();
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
