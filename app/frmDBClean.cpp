#include "app/frmDBClean.h"

#include <QApplication>
#include <QPalette>

#include "app/MessageBoxes.h"
#include "app/Messages.h"
#include "app/StatusLabel.h"
#include "app/WindowIcon.h"
#include "clean/Sweep.h"

namespace {
// Positions are given in twips; at 96 dots per inch 15 of them make a pixel.
constexpr int px(int twips) {
    return twips / 15;
}

void setTextColour(QWidget* w, QColor colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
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
    setTextColour(Label1, QColor(0, 0, 128));

    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblStatus->setGeometry(px(135), px(780), px(2550), px(765));
    setTextColour(lblStatus, QColor(128, 0, 0));

    cmdClean->setFocus();

    connect(cmdClean, &QPushButton::clicked, this, &frmDBClean::dispatchClick);
}

frmDBClean::~frmDBClean() = default;

frmDBClean::LoadResult frmDBClean::Form_Load() {
    auto outcome = startup::openCardDatabase(env_.folder, env_.password, env_.engine);
    handles_ = std::move(outcome.handles);
    switch (outcome.kind) {
    case startup::Outcome::Kind::DatabaseMissing:
        env_.boxes->show(messages::databaseMissing(), MessageBoxes::Icon::Warning,
                         messages::kFileNotFoundTitle, messages::folderSearched(env_.folder));
        return LoadResult::EndProgram;
    case startup::Outcome::Kind::WorkgroupMissing:
        env_.boxes->show(messages::workgroupMissing(), MessageBoxes::Icon::Warning,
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
    const clean::SweepResult result = clean::sweepOrphanPictures(*handles_.database);
    lblStatus->setText(messages::statusText(result.deleted));
}

void frmDBClean::dispatchClick() {
    // Qt lets no exception pass through its event loop; the error is shown here instead, and
    // the window stays, so that the user can try again once the cause is gone.
    try {
        cmdClean_Click();
    } catch (const db::Error& e) {
        env_.boxes->show(messages::clickError(e), MessageBoxes::Icon::None);
    } catch (const std::bad_alloc&) {
        env_.boxes->show(messages::clickError(
                             db::Error(db::errc::EngineUnavailable, "Database", "Out of memory.")),
                         MessageBoxes::Icon::None);
    }
}
