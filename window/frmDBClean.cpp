#include "window/frmDBClean.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>

#include <iostream>

#include "clean/Sweep.h"
#include "policy/Messages.h"
#include "window/Contrast.h"
#include "window/MessageBoxes.h"
#include "window/StatusLabel.h"
#include "window/WindowIcon.h"

namespace {
// Positions are given in twips; at 96 dots per inch 15 of them make a pixel.
constexpr int px(int twips) {
    return twips / 15;
}

const QColor kNavy(0, 0, 128);
const QColor kDarkRed(128, 0, 0);

// Often enough to be seen moving, seldom enough that the label does not flicker and a screen
// reader is not flooded.
constexpr int kProgressIntervalMs = 200;

// The design's colour wherever it can be read on the window's background; a lighter (or
// darker) shade of it where the desktop's palette would make it vanish.
void setTextColour(QWidget* w, const QColor& colour, const QPalette& window) {
    QPalette p = w->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText,
                   contrast::readable(colour, window.color(group, QPalette::Window)));
    w->setPalette(p);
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

    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &frmDBClean::showProgress);
    connect(&worker_, &SweepWorker::ended, this, &frmDBClean::sweepEnded);
    connect(cmdClean, &QPushButton::clicked, this, &frmDBClean::dispatchClick);
}

frmDBClean::~frmDBClean() = default;

frmDBClean::LoadResult frmDBClean::Form_Load() {
    auto outcome = startup::openCardDatabase(env_.folder, env_.password, env_.engine);
    handles_ = std::move(outcome.handles);
    switch (outcome.kind) {
    case startup::Outcome::Kind::DatabaseMissing:
    case startup::Outcome::Kind::WorkgroupMissing:
        env_.boxes->show(messages::fileMissing(outcome.kind), MessageBoxes::Icon::Warning,
                         messages::kFileNotFoundTitle, messages::folderSearched(env_.folder));
        return LoadResult::EndProgram;
    case startup::Outcome::Kind::Failed:
        env_.boxes->show(messages::loadError(*outcome.error), MessageBoxes::Icon::None);
        return LoadResult::Show;
    case startup::Outcome::Kind::Opened:
        break;
    }
    return LoadResult::Show;
}

void frmDBClean::cmdClean_Click() {
    if (!handles_.database)
        throw messages::noDatabaseOpen();
    statusBefore_ = lblStatus->text();
    // From here until the sweep has ended the database belongs to the worker's thread.
    worker_.start(handles_.database);
    cmdClean->setEnabled(false);
    setCursor(Qt::BusyCursor);
    showProgress();
    progressTimer_.start();
}

void frmDBClean::dispatchClick() {
    if (worker_.running())
        return;
    reportErrors([this] { cmdClean_Click(); });
    if (!worker_.running())
        emit pressEnded();
}

void frmDBClean::reportErrors(const std::function<void()>& work) {
    // Qt lets no exception pass through its event loop; the error is shown here instead, and
    // the window stays, so that the user can try again once the cause is gone.
    try {
        work();
    } catch (const db::Error& e) {
        env_.boxes->show(messages::clickError(e), MessageBoxes::Icon::None);
    } catch (const std::bad_alloc&) {
        env_.boxes->show(messages::clickError(
                             db::Error(db::errc::EngineUnavailable, "Database", "Out of memory.")),
                         MessageBoxes::Icon::None);
    }
}

void frmDBClean::showProgress() {
    const clean::Progress p = worker_.progress();
    const QString text = messages::progressText(p.rowsLookedAt, p.rowsEstimate, p.deleted);
    if (text != lblStatus->text())
        lblStatus->setText(text);
}

void frmDBClean::sweepEnded() {
    progressTimer_.stop();
    SweepWorker::Outcome outcome = worker_.take();
    unsetCursor();
    cmdClean->setEnabled(true);
    cmdClean->setFocus();
    if (closing_) {
        // The user asked to go: no box holds the program back. An error is still not passed
        // off as success.
        if (outcome.error) {
            failedWhileClosing_ = true;
            try {
                std::rethrow_exception(outcome.error);
            } catch (const db::Error& e) {
                std::cerr << messages::forTerminal(e).toStdString() << '\n';
            } catch (...) {
            }
        }
        closing_ = false;
        emit pressEnded();
        close();
        return;
    }
    if (outcome.error) {
        lblStatus->setText(statusBefore_);
        reportErrors([&outcome] { std::rethrow_exception(outcome.error); });
    } else if (outcome.result.stopped) {
        lblStatus->setText(statusBefore_);
    } else {
        lblStatus->setText(messages::statusText(outcome.result.deleted));
    }
    emit pressEnded();
}

void frmDBClean::closeEvent(QCloseEvent* event) {
    if (worker_.running()) {
        closing_ = true;
        worker_.requestStop();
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
