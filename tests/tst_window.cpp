// The cleaner window as a user meets it: its boxes, colours, texts, focus, icon, the status
// label's line break, the message boxes and what a press of "Clean" does.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QFileSystemModel>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "db/Database.h"
#include "db/Error.h"
#include "db/Files.h"
#include "policy/Messages.h"
#include "policy/Settings.h"
#include "tests/support/WindowFixtures.h"
#include "window/MessageBoxes.h"
#include "window/PasswordPrompt.h"
#include "window/StatusLabel.h"
#include "window/frmDBClean.h"

using fixtures::Name;
using Names = std::vector<Name>;
using Strings = std::vector<std::string>;

// Drives the real cleaner window through simulated clicks and keys, then checks what it shows
// against what the database file holds afterwards. Most tests build a Harness, lay card and
// workgroup files in its temporary folder, call Form_Load where a connection is wanted, press the
// button and wait for the window's pressEnded signal before they read status, boxes and rows. The
// files must be there before Form_Load, and a signal spy must exist before the press it is to
// count. Layout, icon and colour tests skip the database and look at geometry or grabbed pixels
// instead. Boxes go to a recorder, so no modal loop blocks a press; one test alone puts up the
// real message box and closes it from a timer.
Q_DECLARE_METATYPE(MessageBoxes::Icon)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Strings)

namespace {

// Compared character for character with Label1, so the two blanks after "database." and the form
// of the version number are part of what is expected. The same text also serves the test of
// whether the label's box is tall enough.
const QString kDescription =
    QStringLiteral("This program gets rid of entries that were not deleted in the Card Pictures "
                   "portion of the database.  This is to fix a bug that was present prior to "
                   "ZIDUVud version .9.222");

using fixtures::statusText;

// Each value is one way for the start to leave the window without an open card database. None
// means that Form_Load is not called at all; the others make it fail at the password or at the
// database file.
enum class Load { None, WrongPassword, NoPassword, NotADatabase, EmptyFile };

// A window on a temporary application folder, with its boxes recorded and its own engine.
struct Harness {
    // The window gets its folder and the address of its recorder here. Leaving the password out
    // gives the one the fixtures use; std::nullopt stands for no password being set, which differs
    // from a wrong one.
    explicit Harness(std::optional<std::string> password = fixtures::kPassword)
        : window(fixtures::environment(dir, &boxes, std::move(password))) {}

    // The order of these three members matters. They are built from top to bottom and destroyed in
    // reverse, so the folder and the recorder exist before the window is given them and outlive
    // it.
    fixtures::AppDir dir;
    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window;
};

// Rows about a bad database file fall to the default and get the right password. Sign-in then
// succeeds, and the failure under test comes from the file and not from the workgroup.
std::optional<std::string> passwordFor(Load load) {
    switch (load) {
    case Load::WrongPassword:
        return std::string("not-") + fixtures::kPassword;
    case Load::NoPassword:
        return std::nullopt;
    default:
        return fixtures::kPassword;
    }
}

// Keys reach a widget by way of the active window, so tests that type or look at the focus wait
// for activation here, where tests of layout make do with exposure.
bool showAndActivate(QWidget& w) {
    w.show();
    return QTest::qWaitForWindowActive(&w);
}

// The margin of 40 leaves out greys, black and white, whose channels are equal, yet keeps softened
// letter edges: dark red (128, 0, 0) passes, and so does its half blend with light grey, about
// (184, 120, 120).
bool reddish(QRgb p) {
    return qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40;
}
bool bluish(QRgb p) {
    return qBlue(p) > qRed(p) + 40 && qBlue(p) > qGreen(p) + 40;
}

// Runs of image rows that hold ink of the given kind, as [first, last] pairs.
QList<QPair<int, int>> inkBands(const QImage& image, const std::function<bool(QRgb)>& ink) {
    // A band is a stretch of rows with no blank row inside it, so it stands roughly for a line of
    // text. Ink in rows 3, 4 and 7 gives [3, 4] and [7, 7]; an image without ink gives an empty
    // list.
    QList<QPair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        // The scan of a row ends at its first ink pixel, since one is enough to count the row.
        for (int x = 0; x < image.width() && !any; ++x)
            any = ink(image.pixel(x, y));
        // A band opens with its first and last row equal, and the next step moves the last row
        // down for as long as ink goes on. The band must be appended first, because last() needs a
        // list that is not empty.
        if (any && !inBand)
            bands.append({y, y});
        if (any)
            bands.last().second = y;
        inBand = any;
    }
    return bands;
}

// Rendering the widget itself works without showing it, which the colour and line break tests rely
// on. One fixed pixel format lets two pictures be compared with == and read with pixel().
QImage grabImage(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts single pixels where inkBands looks at whole rows, so a test can ask for a minimum amount
// of a colour and not be swayed by a few stray dots.
int countInk(const QImage& image, const std::function<bool(QRgb)>& ink) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += ink(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// What a message box showed, read while it was up.
struct SeenBox {
    // These defaults are what a test sees if no box ever came up, so found has to be checked
    // before the rest means anything.
    bool found = false;
    bool modal = false;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString shownText;
    Qt::TextFormat shownFormat = Qt::AutoText;
    int buttonCount = 0;
    bool okButton = false;
};

// Shows a box through show() and inspects it from inside its own event loop, then presses OK.
// A box that is not modal is still found and closed, so that the test cannot hang.
SeenBox inspectBox(const std::function<void()>& show) {
    SeenBox seen;
    // A std::function with a name lets the lambda schedule itself again. It and the result are
    // captured by reference, which works because show() is expected to block until the box has
    // been closed from in here.
    std::function<void(int)> look = [&](int tries) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Set before the wider search below, so a box found only by that search still reports
        // modal as false and fails the test's check instead of hanging it.
        seen.modal = box != nullptr;
        if (!box) {
            // The fallback walks all top-level widgets and takes a visible message box, whether
            // modal or not. Hidden ones are passed over, since they would not be what the user
            // sees.
            const auto tops = QApplication::topLevelWidgets();
            for (QWidget* t : tops)
                if (auto* b = qobject_cast<QMessageBox*>(t); b && b->isVisible())
                    box = b;
        }
        if (!box) {
            // The first look may come before the box is up. Looks repeat every 20 ms until tries
            // reaches 100, about two seconds in all, and then give up with found still false.
            if (tries < 100)
                QTimer::singleShot(20, [&look, tries] { look(tries + 1); });
            return;
        }
        seen.found = true;
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        // Qt gives the text label inside its message box this object name. Reading the label and
        // not the box's properties shows the text and format that are really displayed.
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.shownText = label->text();
            seen.shownFormat = label->textFormat();
        }
        seen.buttonCount = static_cast<int>(box->buttons().size());
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okButton = ok != nullptr;
        // Either branch ends the box's event loop, which lets show() return. Without an OK button
        // the box is closed directly, and okButton has already recorded that it was missing.
        if (ok)
            ok->click();
        else
            box->close();
    };
    // A timer of zero length waits for the next turn of an event loop. It is set before show()
    // because nothing after that call runs until the box is gone.
    QTimer::singleShot(0, [&look] { look(0); });
    show();
    return seen;
}

// A card database whose sweep takes a while: 3000 cards card00000.. with a picture each, and
// after every fifth card an orphan that sorts right behind it. Returns the number of orphans.
int createSlowSetup(const fixtures::AppDir& dir) {
    // The orphans follow i = 0, 5, 10 up to 2995, so there are 3000 / 5 = 600 of them, from
    // card00000-orphan to card02995-orphan. The tests of refused deletions name exactly these two
    // ends.
    Names cardNames;
    Names pictures;
    char name[32];
    for (int i = 0; i < 3000; ++i) {
        std::snprintf(name, sizeof name, "card%05d", i);
        cardNames.emplace_back(name);
        pictures.emplace_back(name);
        if (i % 5 == 0)
            pictures.emplace_back(std::string(name) + "-orphan");
    }
    fixtures::createSetup(dir, cardNames, pictures);
    // The deletions are slowed after the rows are in place. Tests need the sweep to last long
    // enough for the timer to sample it and for a close to land in the middle.
    fixtures::slowDownDeletions(dir.database());
    // Every card has one picture of its own name, so what pictures hold beyond that is the
    // orphans: 3600 - 3000 = 600.
    return static_cast<int>(pictures.size() - cardNames.size());
}

// What the window showed while a press ran, sampled by a timer of the window's own thread.
struct Watch {
    explicit Watch(frmDBClean& w) : window(w) {
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start(kIntervalMs);
    }
    void tick() {
        if (window.sweeping()) {
            const QString text = window.lblStatus->status();
            if (texts.isEmpty() || texts.last() != text)
                texts.append(text);
            buttonEnabled = buttonEnabled || window.cmdClean->isEnabled();
            busyCursor = busyCursor && window.cursor().shape() == Qt::BusyCursor;
        }
        ticks.fetch_add(1);
    }
    // On the sweep's thread, between two steps: waits until the window's thread has ticked
    // three times, as it does only while the sweep leaves it free; false when it did not
    // within a generous bound. Three ticks are longer than Qt's shortest time between two
    // progress reports of a job (40 ms), so that the progress of every step waited after
    // reaches the label and is sampled.
    bool windowWentOn() const {
        const int tick = ticks.load();
        const QDeadlineTimer patience(120000);
        while (ticks.load() < tick + 3 && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ticks.load() >= tick + 3;
    }
    static constexpr int kIntervalMs = 20;
    frmDBClean& window;
    QTimer timer;
    std::atomic<int> ticks{0};
    QStringList texts;
    bool buttonEnabled = false;
    bool busyCursor = true;
};

// The numbers of a progress text, in order; none when the text is not one.
QList<qint64> progressNumbers(const QString& text) {
    // Numbers grouped as the locale of the run has them.
    static const QRegularExpression form(QStringLiteral(
        "^Looked at (\\d\\S*)(?: of about (\\d\\S*) picture rows \\((\\d+)%\\)| picture "
        "rows?); (\\d\\S*) orphan names? deleted so far$"));
    // Group 1 is the rows looked at and group 4 the orphans deleted, in both wordings, since
    // groups are numbered by position in the pattern even when one branch is not taken. A text
    // without "so far" at its end does not match.
    const auto m = form.match(text);
    if (!m.hasMatch())
        return {};
    // The default locale is the one the numbers were grouped with, so its own parser removes the
    // separators. In English "Looked at 1,200 of about 3,600 picture rows (33%); 240 orphan names
    // deleted so far" gives {1200, 240}.
    const QLocale locale;
    return {locale.toLongLong(m.captured(1)), locale.toLongLong(m.captured(4))};
}

// WCAG relative luminance and contrast ratio, as the guidelines define them.
double luminanceOf(QRgb p) {
    // Undoes the display curve of one channel, since the weights below apply to linear light.
    // Without this step mid grey 128 would count as about 0.5, when its true share is about 0.216.
    const auto lin = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(p)) + 0.7152 * lin(qGreen(p)) + 0.0722 * lin(qBlue(p));
}
// Taking the larger luminance over the smaller makes the order of the arguments irrelevant and the
// result at least 1. Black on white gives (1 + 0.05) / (0 + 0.05) = 21, and the added 0.05 keeps
// the divisor above zero.
double contrastOf(QRgb a, QRgb b) {
    const double la = luminanceOf(a), lb = luminanceOf(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text against its background in a picture of it: the background is the
// commonest colour, the text's colour the one that stands out from it most.
double textContrast(const QImage& image) {
    // The alpha byte is forced to opaque in the key, so that one colour with different alpha
    // values is counted as a single entry.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    // Starting below zero lets the first colour take the lead. On a tie the earlier entry stays,
    // as only a larger count replaces it and the map is walked in ascending order.
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most)
            most = n, background = colour;
    // A contrast of 1 is a colour against itself, so a picture with no text in it yields 1.0 and
    // fails a threshold of 4.5. Blended letter edges lie nearer to the background and so do not
    // lower the result.
    double best = 1.0;
    for (const auto& [colour, n] : counts)
        best = std::max(best, contrastOf(colour, background));
    return best;
}

// One accessibility event, with the name as it was when the event arrived. Asking for the name
// later would give the final text for every event and hide what was told in between.
struct AccessibleSeen {
    QObject* object;
    QAccessible::Event type;
    QString name;
};
// The update handler is a plain function without room for a context pointer, so the list it fills
// is reached through this global. Null means that nothing is recorded.
QList<AccessibleSeen>* accessibleSeen = nullptr;
// An event may come without an accessible interface, in which case there is no name to read and
// the event is passed over.
void recordAccessible(QAccessibleEvent* event) {
    if (accessibleSeen && event->accessibleInterface())
        accessibleSeen->append({event->object(), event->type(),
                                event->accessibleInterface()->text(QAccessible::Name)});
}

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, outside the unnamed
// namespace that holds the type. Without it the type could not be a column of a data table.
Q_DECLARE_METATYPE(Load)

class tst_Window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void geometry_data();
    void geometry();
    void textColours_data();
    void textColours();
    void texts_data();
    void texts();
    void startsWithEmptyHandles();
    void textFitsItsBox_data();
    void textFitsItsBox();
    void accessibleNames_data();
    void accessibleNames();
    void buttonHoldsTheFocus();
    void keyboard_data();
    void keyboard();
    void resizingMovesNothing_data();
    void resizingMovesNothing();
    void icon_data();
    void icon();
    void statusLineBreak_data();
    void statusLineBreak();
    void messageBox_data();
    void messageBox();
    void clickWithoutDatabase_data();
    void clickWithoutDatabase();
    void pressCleans_data();
    void pressCleans();
    void pressShowsProgress();
    void pressError_data();
    void pressError();
    void closeStopsTheSweep();
    void oneSweepAtATime();
    void sweepErrorOfAnyType_data();
    void sweepErrorOfAnyType();
    void statusAnnounced();
    void readableOnAnyPalette_data();
    void readableOnAnyPalette();
    void menu_data();
    void menu();
    void putBackRows_data();
    void putBackRows();
    void statusHelp();
    void folderChooserShowsTheFiles();
    void passwordDialogSaysWhereItStores_data();
    void passwordDialogSaysWhereItStores();

private:
    QTemporaryDir config_, data_;
};

void tst_Window::initTestCase() {
    // The settings and the recovery files of this suite are its own.
    QVERIFY(config_.isValid() && data_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    qunsetenv("VAVEZUZODUDIVU_KEEP");
}

void tst_Window::cleanup() {
    QFile::remove(fixtures::settingsFile());
    QDir(QString::fromStdString(settings::keptFolder())).removeRecursively();
    QWidgetList left;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops)
        if (w->isVisible())
            left.append(w);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("%1 window(s) left open").arg(left.size())));
}

void tst_Window::geometry_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("box");
    // An empty name stands for the window itself. Its box starts at 0, 0 because the client area
    // is measured in its own coordinates.
    QTest::newRow("client area") << QString() << QRect(0, 0, 294, 106);
    QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(9, 4, 273, 41);
    QTest::newRow("lblStatus") << QStringLiteral("lblStatus") << QRect(9, 52, 170, 51);
    QTest::newRow("cmdClean") << QStringLiteral("cmdClean") << QRect(191, 67, 97, 22);
}

void tst_Window::geometry() {
    QFETCH(QString, control);
    QFETCH(QRect, box);
    Harness h;
    QWidget* w = control.isEmpty() ? &h.window : h.window.findChild<QWidget*>(control);
    QVERIFY(w);
    // For the window rect() is used, since geometry() would bring in its place on the screen; for
    // a control geometry() gives its place within the window. The check is repeated after showing,
    // when style and window system have had their chance to change sizes.
    QCOMPARE(control.isEmpty() ? w->rect() : w->geometry(), box);
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    QCOMPARE(control.isEmpty() ? w->rect() : w->geometry(), box);
    QVERIFY(w->isVisible());
    h.window.close();
}

void tst_Window::textColours_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("blueInk");
    QTest::addColumn<bool>("redInk");
    QTest::newRow("Label1 dark blue")
        << QStringLiteral("Label1") << QPalette::WindowText << QColor(0, 0, 128) << true << false;
    QTest::newRow("lblStatus dark red") << QStringLiteral("lblStatus") << QPalette::WindowText
                                        << QColor(128, 0, 0) << false << true;
    // The button's expected colour is read from the palette of the running application, so the row
    // holds under any style. It expects neither blue nor red ink.
    QTest::newRow("cmdClean default")
        << QStringLiteral("cmdClean") << QPalette::ButtonText
        << QApplication::palette("QPushButton").color(QPalette::ButtonText) << false << false;
}

void tst_Window::textColours() {
    QFETCH(QString, control);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);
    QFETCH(bool, blueInk);
    QFETCH(bool, redInk);
    Harness h;
    // The status label starts empty and would have no ink to count. A text is set for every row,
    // though only the lblStatus row needs it.
    h.window.lblStatus->setStatus(statusText(4));
    auto* w = h.window.findChild<QWidget*>(control);
    QVERIFY(w);
    QCOMPARE(w->palette().color(role), colour);
    const QImage shown = grabImage(w);
    // The palette says which colour is meant, the picture which one is drawn, so a style that
    // ignores the palette is caught. Each comparison works both ways: Label1 must show more than
    // 20 bluish pixels and no more than 20 reddish ones.
    QCOMPARE(countInk(shown, bluish) > 20, blueInk);
    QCOMPARE(countInk(shown, reddish) > 20, redInk);
}

void tst_Window::texts_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");
    QTest::newRow("window title") << QStringLiteral("frmDBClean") << QByteArray("windowTitle")
                                  << QStringLiteral("ZIDUVud Database Cleaner");
    QTest::newRow("description") << QStringLiteral("Label1") << QByteArray("text") << kDescription;
    QTest::newRow("button, no access key")
        << QStringLiteral("cmdClean") << QByteArray("text") << QStringLiteral("Clean");
    QTest::newRow("status empty at start")
        << QStringLiteral("lblStatus") << QByteArray("text") << QString();
}

void tst_Window::texts() {
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);
    Harness h;
    // findChild searches the descendants and does not return the window it starts from, so the
    // window is matched by its own object name first.
    QObject* o = object == h.window.objectName() ? &h.window : h.window.findChild<QObject*>(object);
    QVERIFY(o);
    QCOMPARE(o->property(property.constData()).toString(), text);
    if (auto* label = qobject_cast<QLabel*>(o)) {
        // As plain text the label shows markup characters as they are. Without a buddy an
        // ampersand in a label does not turn into an access key for another control.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->buddy());
    }
}

void tst_Window::startsWithEmptyHandles() {
    Harness h;
    // A usable database lies in the folder, yet Form_Load is not called. The empty handles and the
    // untouched orphan show that building the window alone opens and deletes nothing.
    fixtures::createSetup(h.dir, {"A"}, {"A", "orphan"});
    QVERIFY(!h.window.handles().database);
    QVERIFY(!h.window.handles().workspace);
    QVERIFY(h.boxes.boxes.empty());
    QCOMPARE(fixtures::pictureNames(h.dir.database()), (Strings{"A", "orphan"}));
}

void tst_Window::textFitsItsBox_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::newRow("description") << QStringLiteral("Label1") << kDescription;
    QTest::newRow("status 0") << QStringLiteral("lblStatus") << statusText(0);
    QTest::newRow("status 9") << QStringLiteral("lblStatus") << statusText(9);
    QTest::newRow("status 32767") << QStringLiteral("lblStatus") << statusText(32767);
    // The longest words of progress on the reference sets, grouped as in English: the window
    // leaves out "so far" when the whole would not fit.
    QTest::newRow("progress of a million rows, as the window words it")
        << QStringLiteral("lblStatus")
        << QStringLiteral("Looked at 1,099,999 of about 1,100,000 picture rows (99%); 100,000 "
                          "orphan names deleted");
}

// What the label needs for its text at its own width must lie within its box, or the lower
// lines are cut off.
void tst_Window::textFitsItsBox() {
    QFETCH(QString, control);
    QFETCH(QString, text);
    Harness h;
    auto* label = h.window.findChild<QLabel*>(control);
    QVERIFY(label);
    // The status label keeps its raw text apart from the lines it shows, so it is filled and read
    // through its own methods. The description is set by the window, and the row's text is only
    // compared with it.
    if (auto* status = qobject_cast<StatusLabel*>(label)) {
        status->setStatus(text);
        QCOMPARE(status->status(), text);
    } else {
        QCOMPARE(label->text(), text);
    }
    QVERIFY(label->wordWrap());
    // With word wrap on, the height needed depends on the width, so it is asked for the width the
    // label really has. The message names the font because another font can wrap the same text
    // into more lines.
    const int needed = label->heightForWidth(label->width());
    QVERIFY2(needed <= label->height(),
             qPrintable(QStringLiteral("needs %1 px, has %2 px in font %3")
                            .arg(needed)
                            .arg(label->height())
                            .arg(QFontInfo(label->font()).family())));
}

void tst_Window::accessibleNames_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("focusable");
    // The window's role is the toolkit's business; its name is the title.
    QTest::newRow("window") << QStringLiteral("frmDBClean") << QString() << QAccessible::NoRole
                            << QStringLiteral("ZIDUVud Database Cleaner") << false;
    QTest::newRow("button") << QStringLiteral("cmdClean") << QString() << QAccessible::Button
                            << QStringLiteral("Clean") << true;
    QTest::newRow("description") << QStringLiteral("Label1") << QString() << QAccessible::StaticText
                                 << kDescription << false;
    QTest::newRow("status empty") << QStringLiteral("lblStatus") << QString()
                                  << QAccessible::StaticText << QString() << false;
    QTest::newRow("status after a press")
        << QStringLiteral("lblStatus") << statusText(9) << QAccessible::StaticText
        << QStringLiteral("Database Cleaned\n9 descrepencies found and cleaned.") << false;
}

void tst_Window::accessibleNames() {
    QFETCH(QString, control);
    QFETCH(QString, status);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(bool, focusable);
    Harness h;
    // The status is set before the window is shown. The row with an empty text leaves the label
    // untouched and so checks its state at the start.
    if (!status.isEmpty())
        h.window.lblStatus->setStatus(status);
    QVERIFY(showAndActivate(h.window));
    QObject* o =
        control == h.window.objectName() ? &h.window : h.window.findChild<QObject*>(control);
    QVERIFY(o);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
    QVERIFY(iface);
    // NoRole in the table means "do not check". It skips the focusable check further down as well,
    // so the false in the window's row is not compared with anything.
    if (role != QAccessible::NoRole)
        QCOMPARE(iface->role(), role);
    // Screen readers take a line feed or a carriage return alike as a pause.
    QCOMPARE(iface->text(QAccessible::Name).replace(QLatin1Char('\r'), QLatin1Char('\n')), name);
    if (role != QAccessible::NoRole)
        QCOMPARE(bool(iface->state().focusable), focusable);
    h.window.close();
}

void tst_Window::buttonHoldsTheFocus() {
    Harness h;
    QCOMPARE(h.window.Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(h.window.lblStatus->focusPolicy(), Qt::NoFocus);
    // Focus policies are bit sets, so this asks whether Tab is among the ways in and allows for
    // others such as a mouse click.
    QVERIFY(h.window.cmdClean->focusPolicy() & Qt::TabFocus);
    QVERIFY(!h.window.cmdClean->isDefault());
    QVERIFY(!h.window.cmdClean->autoDefault());
    QVERIFY(showAndActivate(h.window));
    QCOMPARE(QApplication::focusWidget(), h.window.cmdClean);
    // The button is the only stop of the tab chain: Tab and Backtab leave the focus on it.
    QTest::keyClick(h.window.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), h.window.cmdClean);
    // Backtab is Shift+Tab, so the modifier is sent along with the key as a real keyboard would
    // do. Keys go to the native window and not to the button, so that the focus decides who
    // receives them.
    QTest::keyClick(h.window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), h.window.cmdClean);
    QVERIFY(h.boxes.boxes.empty());
    h.window.close();
}

void tst_Window::keyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::newRow("space presses the button") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 1;
    QTest::newRow("Alt+C is no access key")
        << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::AltModifier) << 0;
    QTest::newRow("Alt+L is no access key")
        << int(Qt::Key_L) << Qt::KeyboardModifiers(Qt::AltModifier) << 0;
}

// Without a database every press ends in one error box, so the boxes count the presses.
void tst_Window::keyboard() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, presses);
    // Form_Load is not called, so the window has no database and a press fails quickly with its
    // one recorded box.
    Harness h;
    QSignalSpy pressed(h.window.cmdClean, &QPushButton::pressed);
    QSignalSpy clicked(h.window.cmdClean, &QPushButton::clicked);
    QSignalSpy ended(&h.window, &frmDBClean::pressEnded);
    QVERIFY(showAndActivate(h.window));
    QTest::keyClick(h.window.windowHandle(), Qt::Key(key), modifiers);
    // An access key presses the button the animated way: down and pressed at once, clicked a
    // tenth of a second later. So a key that is none leaves it up and never pressed.
    QCOMPARE(pressed.count(), presses);
    QVERIFY(!h.window.cmdClean->isDown());
    // A row with no expected press has no pressEnded to wait for, so waiting would just run out of
    // time.
    if (presses > 0)
        QVERIFY(fixtures::waitForPressEnd(ended));
    QCOMPARE(clicked.count(), presses);
    QCOMPARE(ended.count(), presses);
    QCOMPARE(int(h.boxes.boxes.size()), presses);
    QVERIFY(h.window.isVisible());
    h.window.close();
}

void tst_Window::resizingMovesNothing_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    // The window cannot be made smaller than the box that holds all three controls whole.
    QTest::newRow("smaller stops at the controls") << QSize(150, 50) << QSize(294, 106);
    // Each direction is limited on its own by the minimum of 294 x 106: a request for 200 x 300
    // has its width raised to 294 and keeps its height of 300.
    QTest::newRow("narrower only") << QSize(200, 300) << QSize(294, 300);
    QTest::newRow("larger") << QSize(600, 400) << QSize(600, 400);
    QTest::newRow("one pixel") << QSize(1, 1) << QSize(294, 106);
}

void tst_Window::resizingMovesNothing() {
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    Harness h;
    QCOMPARE(h.window.minimumSize(), QSize(294, 106));
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));
    h.window.resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(h.window.size(), shown, 60000);
    QCOMPARE(h.window.Label1->geometry(), QRect(9, 4, 273, 41));
    QCOMPARE(h.window.lblStatus->geometry(), QRect(9, 52, 170, 51));
    QCOMPARE(h.window.cmdClean->geometry(), QRect(191, 67, 97, 22));
    for (QWidget* control :
         {static_cast<QWidget*>(h.window.Label1), static_cast<QWidget*>(h.window.lblStatus),
          static_cast<QWidget*>(h.window.cmdClean)})
        QCOMPARE(control->visibleRegion().boundingRect(), control->rect());
    QVERIFY(h.window.cmdClean->isVisible() && h.window.cmdClean->isEnabled());
    h.window.close();
}

void tst_Window::icon_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("pixels");
    const char* const grid[16] = {
        "................", ".FFFCCCCCCFFFFF.", ".FFCFFFFFFCFFFF.", ".FFCCCCCCCCFFFF.",
        ".FFCCC88CCCFFFF.", ".FFCC8888CCFFFF.", ".FFCC88C8CCFFFF.", ".FFC88CCC8CFFFF.",
        ".FFC8CCCCCCFFFF.", ".FFFCCCCCCFFFFF.", ".FFFFFFFFFFFFFF.", ".F8F878FF8778FF.",
        ".FFFFFFFFFFFFFF.", ".F878F88F888FFF.", ".FFFFFFFFFFFFFF.", "................"};
    // One data row for each line of pixels, so a failure names the line and the other lines are
    // still checked.
    for (int r = 0; r < 16; ++r)
        QTest::addRow("row %d", r) << r << QString::fromLatin1(grid[r]);
}

void tst_Window::icon() {
    QFETCH(int, row);
    QFETCH(QString, pixels);
    Harness h;
    const QIcon icon = h.window.windowIcon();
    QVERIFY(!icon.isNull());
    // The size has to be among those the icon really holds. Otherwise pixmap() might hand back a
    // scaled picture, or one smaller than asked for.
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    const QImage image =
        icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(16, 16));
    const QHash<QChar, QColor> palette = {{QLatin1Char('7'), QColor(128, 128, 128)},
                                          {QLatin1Char('8'), QColor(192, 192, 192)},
                                          {QLatin1Char('C'), QColor(0, 0, 255)},
                                          {QLatin1Char('F'), QColor(255, 255, 255)}};
    for (int x = 0; x < 16; ++x) {
        const QRgb p = image.pixel(x, row);
        const QChar c = pixels.at(x);
        // For a transparent pixel only the alpha is checked, because whatever colour is stored
        // beneath it is not visible.
        if (c == QLatin1Char('.')) {
            QVERIFY2(qAlpha(p) == 0,
                     qPrintable(QStringLiteral("column %1 not transparent").arg(x)));
            continue;
        }
        QVERIFY2(qAlpha(p) == 255, qPrintable(QStringLiteral("column %1 not opaque").arg(x)));
        QCOMPARE(QColor(p).rgb(), palette.value(c).rgb());
    }
}

void tst_Window::statusLineBreak_data() {
    QTest::addColumn<bool>("statusLabel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("breaksAtCR");
    QTest::newRow("status label, count 0") << true << statusText(0) << true;
    QTest::newRow("status label, count 9") << true << statusText(9) << true;
    QTest::newRow("status label, count 12345") << true << statusText(12345) << true;
    // A plain label takes the carriage return for a blank; the check must tell the two apart.
    QTest::newRow("plain label") << false << statusText(0) << false;
}

// The first line of ink must be "Database Cleaned" alone, drawn exactly as that text alone is,
// with the count on a line of its own below it.
void tst_Window::statusLineBreak() {
    QFETCH(bool, statusLabel);
    QFETCH(QString, text);
    QFETCH(bool, breaksAtCR);
    Harness h;
    // The label has the window as its parent and is declared after it, so it is destroyed first
    // and takes itself off the parent's list. In the opposite order the window would delete an
    // object that lives on the stack.
    QLabel plain(&h.window);
    QLabel* label = h.window.lblStatus;
    std::function<void(const QString&)> setText = [&h](const QString& t) {
        h.window.lblStatus->setStatus(t);
    };
    // The plain label copies everything that affects drawing, so that the two differ only in how
    // they treat the carriage return. The row proves that the picture check can fail.
    if (!statusLabel) {
        plain.setGeometry(label->geometry());
        plain.setFont(label->font());
        plain.setPalette(label->palette());
        plain.setFrameStyle(label->frameStyle());
        plain.setAlignment(label->alignment());
        plain.setWordWrap(label->wordWrap());
        plain.setTextFormat(Qt::PlainText);
        label = &plain;
        setText = [&plain](const QString& t) { plain.setText(t); };
    }
    // This picture is the yardstick: the title on its own, drawn by the same label in the same
    // place before the full text is set.
    setText(QStringLiteral("Database Cleaned"));
    const QImage titleAlone = grabImage(label);
    setText(text);
    const QImage shown = grabImage(label);
    // Through the QLabel it is, the status label answers the lines it shows; the status itself,
    // carriage return and all, it keeps apart.
    if (statusLabel) {
        QCOMPARE(h.window.lblStatus->status(), text);
        QCOMPARE(label->text(), QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    } else {
        QCOMPARE(label->text(), text);
    }

    const auto titleBands = inkBands(titleAlone, reddish);
    QCOMPARE(titleBands.size(), 1);
    const auto bands = inkBands(shown, reddish);
    QVERIFY(!bands.isEmpty());
    // One past the last inked row of the title, so the copies below cover the title's line down to
    // its lowest ink. With ink in rows 2 to 12, end is 13 and rows 0 to 12 are compared.
    const int end = titleBands.first().second + 1;
    const bool firstLineIsTitle =
        shown.copy(0, 0, shown.width(), end) == titleAlone.copy(0, 0, shown.width(), end);
    // Both halves are needed. Equal pixels show that nothing follows the title on its line, and a
    // second band shows that the count is drawn below it. When the return is taken as a blank, the
    // next word joins the first line and the pixels differ.
    QCOMPARE(firstLineIsTitle && bands.size() >= 2, breaksAtCR);
}

void tst_Window::messageBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<MessageBoxes::Icon>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QMessageBox::Icon>("shownIcon");
    QTest::addColumn<QString>("shownText");
    // The text goes in with carriage return and line feed pairs and is expected with line feeds
    // alone. An empty title is expected to show the program's name in its place.
    QTest::newRow("no title, no icon: the load error")
        << QStringLiteral("Error: -5\r\nLocation: Src MODULE.Form_Load\r\n0\r\nbad")
        << MessageBoxes::Icon::None << QString() << QStringLiteral("VAVEZuzOdudivu")
        << QMessageBox::NoIcon
        << QStringLiteral("Error: -5\nLocation: Src MODULE.Form_Load\n0\nbad");
    QTest::newRow("warning with its title")
        << QStringLiteral("The database ZA_ZELPH.mdb could not be located.\r\nPlease locate it.")
        << MessageBoxes::Icon::Warning << QStringLiteral("File Not Found")
        << QStringLiteral("File Not Found") << QMessageBox::Warning
        << QStringLiteral("The database ZA_ZELPH.mdb could not be located.\nPlease locate it.");
    QTest::newRow("markup shown as it is")
        << QStringLiteral("<b>x</b> &amp; <i>y</i>") << MessageBoxes::Icon::None << QString()
        << QStringLiteral("VAVEZuzOdudivu") << QMessageBox::NoIcon
        << QStringLiteral("<b>x</b> &amp; <i>y</i>");
}

void tst_Window::messageBox() {
    QFETCH(QString, text);
    QFETCH(MessageBoxes::Icon, icon);
    QFETCH(QString, title);
    QFETCH(QString, shownTitle);
    QFETCH(QMessageBox::Icon, shownIcon);
    QFETCH(QString, shownText);
    // The real implementation and not the recorder, so this test opens an actual modal box and
    // needs inspectBox to close it again.
    QtMessageBoxes boxes;
    const SeenBox seen = inspectBox([&] { boxes.show(text, icon, title); });
    QVERIFY(seen.found);
    QVERIFY(seen.modal);
    QCOMPARE(seen.title, shownTitle);
    QCOMPARE(seen.icon, shownIcon);
    QCOMPARE(seen.shownText, shownText);
    QCOMPARE(seen.shownFormat, Qt::PlainText);
    QCOMPARE(seen.buttonCount, 1);
    QVERIFY(seen.okButton);
}

void tst_Window::clickWithoutDatabase_data() {
    QTest::addColumn<Load>("load");
    QTest::addColumn<QString>("before");
    // The number of boxes Form_Load itself is expected to show. The press that follows must add
    // exactly one to it.
    QTest::addColumn<int>("loadBoxes");
    QTest::newRow("never loaded") << Load::None << QString() << 0;
    QTest::newRow("sign-in refused") << Load::WrongPassword << QString() << 1;
    QTest::newRow("no password set") << Load::NoPassword << statusText(3) << 1;
    QTest::newRow("open refused") << Load::NotADatabase << statusText(0) << 1;
    QTest::newRow("open refused, an empty file") << Load::EmptyFile << QString() << 1;
}

void tst_Window::clickWithoutDatabase() {
    QFETCH(Load, load);
    QFETCH(QString, before);
    QFETCH(int, loadBoxes);
    Harness h(passwordFor(load));
    const bool notOpened = load == Load::NotADatabase || load == Load::EmptyFile;
    if (notOpened) {
        std::ofstream file(h.dir.database());
        if (load == Load::NotADatabase)
            file << "These are not the cards you are looking for.\n";
        fixtures::createWorkgroup(h.dir.workgroup());
    } else {
        fixtures::createSetup(h.dir, {"A", "C"}, {"A", "B", "C"});
    }
    const QByteArray cardsBefore = fixtures::fileBytes(h.dir.database());
    const QByteArray workgroupBefore = fixtures::fileBytes(h.dir.workgroup());
    if (load != Load::None)
        QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    QCOMPARE(int(h.boxes.boxes.size()), loadBoxes);
    QVERIFY(!h.window.handles().database);
    QCOMPARE(bool(h.window.handles().workspace), notOpened);
    if (!before.isEmpty())
        h.window.lblStatus->setStatus(before);

    QVERIFY(showAndActivate(h.window));
    QVERIFY(fixtures::pressClean(h.window));
    QCOMPARE(int(h.boxes.boxes.size()), loadBoxes + 1);
    const auto& box = h.boxes.boxes.back();
    // What failed at start, and the ways to try again.
    QVERIFY2(box.text.startsWith(QStringLiteral("Error: 20007\r\nSource: Database\r\nNo card "
                                                "database is open: the cleaner could not open it "
                                                "at start")),
             qPrintable(box.text));
    if (load != Load::None)
        QVERIFY2(box.text.contains(" (error " +
                                   QString::number(h.boxes.boxes.front()
                                                       .text.section(QStringLiteral("\r\n"), 0, 0)
                                                       .mid(7)
                                                       .toInt()) +
                                   ", "),
                 qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral(". Choose Folder... or Change Password... in the "
                                              "window's menu (right-click, or the Menu key) tries "
                                              "again, and so does a new start.")),
             qPrintable(box.text));
    QCOMPARE(box.icon, MessageBoxes::Icon::None);
    QCOMPARE(h.window.lblStatus->status(), before);
    QVERIFY(h.window.isVisible());
    if (!notOpened)
        QCOMPARE(fixtures::pictureNames(h.dir.database()), (Strings{"A", "B", "C"}));
    // Neither file was written, nor left with anything beside it.
    QCOMPARE(fixtures::fileBytes(h.dir.database()), cardsBefore);
    QCOMPARE(fixtures::fileBytes(h.dir.workgroup()), workgroupBefore);
    h.window.close();
}

void tst_Window::pressCleans_data() {
    QTest::addColumn<Names>("cards");
    QTest::addColumn<Names>("pictures");
    QTest::addColumn<int>("found");
    QTest::addColumn<Strings>("left");
    QTest::newRow("nothing to clean")
        << Names{"A", "B"} << Names{"B", "A"} << 0 << Strings{"A", "B"};
    QTest::newRow("one orphan between cards")
        << Names{"A", "C"} << Names{"A", "B", "C"} << 1 << Strings{"A", "C"};
    QTest::newRow("orphans before the card")
        << Names{"B"} << Names{"A1", "B", "A0"} << 2 << Strings{"B"};
    // The name "dorvelap1891aks" has no card, yet it is expected to stay and is not counted, so of
    // the two names without a card only "it's gone" makes up the count of 1.
    QTest::newRow("apostrophe and reserved picture name")
        << Names{"O'Brien"} << Names{"O'Brien", "it's gone", "dorvelap1891aks"} << 1
        << Strings{"O'Brien", "dorvelap1891aks"};
    QTest::newRow("empty picture table") << Names{"A"} << Names{} << 0 << Strings{};
    QTest::newRow("empty database") << Names{} << Names{} << 0 << Strings{};
    // The count is of names and not of rows: a to f are 6, n to r are 5 and s is 1, which makes
    // 12, although s has two rows and 13 rows are deleted.
    QTest::newRow("a dozen orphans")
        << Names{"m"} << Names{"a", "b", "c", "d", "e", "f", "m", "n", "o", "p", "q", "r", "s", "s"}
        << 12 << Strings{"m"};
}

// A press through the real button: the status shows the count, a second press finds nothing.
void tst_Window::pressCleans() {
    QFETCH(Names, cards);
    QFETCH(Names, pictures);
    QFETCH(int, found);
    QFETCH(Strings, left);
    Harness h;
    fixtures::createSetup(h.dir, cards, pictures);
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(h.window.handles().database);
    QVERIFY(showAndActivate(h.window));

    QVERIFY(fixtures::pressClean(h.window));
    QCOMPARE(h.window.lblStatus->status(), statusText(found));
    QCOMPARE(fixtures::pictureNames(h.dir.database()), left);

    // The button has its focus back: the keyboard presses it again.
    QSignalSpy ended(&h.window, &frmDBClean::pressEnded);
    QTest::keyClick(h.window.windowHandle(), Qt::Key_Space);
    QVERIFY(fixtures::waitForPressEnd(ended));
    QCOMPARE(h.window.lblStatus->status(), statusText(0));
    QCOMPARE(fixtures::pictureNames(h.dir.database()), left);
    QVERIFY(h.boxes.boxes.empty());
    h.window.close();
}

// The sweep runs off the window's thread: its timers keep their pace, the status shows words
// of progress that grow, the button is out of use and the cursor busy, until the count.
void tst_Window::pressShowsProgress() {
    Harness h;
    const int orphans = createSlowSetup(h.dir);
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(showAndActivate(h.window));
    Watch watch(h.window);
    // The first steps each wait for the window to go on meanwhile: a sweep that blocked the
    // window's thread would keep it from ever doing so.
    std::atomic<int> steps{0};
    std::atomic<bool> blocked{false};
    h.window.afterEachStep([&] {
        if (steps.fetch_add(1) < 3 && !blocked.load() && !watch.windowWentOn())
            blocked.store(true);
    });
    QSignalSpy ended(&h.window, &frmDBClean::pressEnded);
    QTest::mouseClick(h.window.cmdClean, Qt::LeftButton);
    QVERIFY(h.window.sweeping());
    QVERIFY(!h.window.cmdClean->isEnabled());
    QVERIFY(fixtures::waitForPressEnd(ended));

    QCOMPARE(h.window.lblStatus->status(), statusText(orphans));
    QVERIFY(h.window.cmdClean->isEnabled());
    QCOMPARE(QApplication::focusWidget(), h.window.cmdClean);
    QVERIFY(h.window.cursor().shape() != Qt::BusyCursor);
    QVERIFY(!watch.buttonEnabled);
    QVERIFY(watch.busyCursor);
    QList<qint64> last{0, 0};
    int moved = 0;
    for (const QString& text : std::as_const(watch.texts)) {
        const QList<qint64> numbers = progressNumbers(text);
        QVERIFY2(!numbers.isEmpty(), qPrintable(text));
        QVERIFY2(numbers[0] >= last[0] && numbers[1] >= last[1], qPrintable(text));
        QVERIFY(numbers[1] <= orphans);
        moved += numbers[0] > 0 ? 1 : 0;
        last = numbers;
    }
    QVERIFY2(!blocked.load(), "the window's thread showed nothing new between two steps");
    QVERIFY2(steps.load() >= 3, qPrintable(QString::number(steps.load())));
    QVERIFY2(moved >= 2, qPrintable(watch.texts.join(QLatin1String(" | "))));
    QCOMPARE(fixtures::orphanRows(h.dir.database()), 0);
    QVERIFY(h.boxes.boxes.empty());
    h.window.close();
}

void tst_Window::pressError_data() {
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("before");
    // Orphans sort right behind their card: the first is met at once, the last near the end.
    QTest::newRow("first orphan refused") << QStringLiteral("card00000-orphan") << QString();
    QTest::newRow("last orphan refused, after progress")
        << QStringLiteral("card02995-orphan") << statusText(3);
}

// A deletion that the database refuses: the text from before the press is back, the box shows
// the error as the dispatch always did, the deletions made stay, and a later press works.
void tst_Window::pressError() {
    QFETCH(QString, refused);
    QFETCH(QString, before);
    Harness h;
    const int orphans = createSlowSetup(h.dir);
    // The trigger makes the engine refuse one named row and leave the others alone. ABORT undoes
    // the statement that hit it, and its message is what the box has to carry on to the user.
    fixtures::runSql(h.dir.database(),
                     "CREATE TRIGGER refuse BEFORE DELETE ON Card_Picture WHEN OLD.Card_Name = '" +
                         refused.toStdString() +
                         "' BEGIN SELECT RAISE(ABORT, 'kept by the card application'); END;");
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    h.window.lblStatus->setStatus(before);
    QVERIFY(showAndActivate(h.window));
    Watch watch(h.window);
    QVERIFY(fixtures::pressClean(h.window));

    QCOMPARE(h.window.lblStatus->status(), before);
    QCOMPARE(int(h.boxes.boxes.size()), 1);
    const auto& box = h.boxes.boxes.front();
    QVERIFY2(box.text.startsWith(QStringLiteral("Error: 1811\r\nSource: Database\r\n")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("kept by the card application")),
             qPrintable(box.text));
    QCOMPARE(box.icon, MessageBoxes::Icon::None);
    QCOMPARE(box.title, QString());
    QVERIFY(h.window.cmdClean->isEnabled());
    QVERIFY(h.window.cursor().shape() != Qt::BusyCursor);
    QVERIFY(!watch.buttonEnabled);
    const long long left = fixtures::orphanRows(h.dir.database());
    // The refused orphan is still there, so at least one is left; at most all of them are, when
    // the very first was refused. With 600 orphans the range is 1 to 600.
    QVERIFY(left >= 1 && left < orphans + 1);

    fixtures::runSql(h.dir.database(), "DROP TRIGGER refuse");
    fixtures::pressClean(h.window);
    // Each orphan of this setup has a single row, so the number of rows left equals the number of
    // names the later press reports.
    QCOMPARE(h.window.lblStatus->status(), statusText(left));
    QCOMPARE(fixtures::orphanRows(h.dir.database()), 0);
    QCOMPARE(int(h.boxes.boxes.size()), 1);
    h.window.close();
}

// Closing the window mid-sweep stops the sweep after the deletion in progress; the window goes
// once it has stopped, the file is whole, and the next start finishes the work.
void tst_Window::closeStopsTheSweep() {
    int orphans = 0;
    long long left = 0;
    fixtures::AppDir dir;
    {
        fixtures::RecordingMessageBoxes boxes;
        frmDBClean window(fixtures::environment(dir, &boxes));
        orphans = createSlowSetup(dir);
        QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
        QVERIFY(showAndActivate(window));
        QSignalSpy ended(&window, &frmDBClean::pressEnded);
        QTest::mouseClick(window.cmdClean, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            progressNumbers(window.lblStatus->status()).value(1) > 0 || !window.sweeping(), 60000);
        QVERIFY(window.sweeping());
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(fixtures::waitForPressEnd(ended));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 60000);
        QVERIFY(!window.sweeping());
        QVERIFY(!window.failedWhileClosing());
        QVERIFY(boxes.boxes.empty());
        left = fixtures::orphanRows(dir.database());
        QVERIFY2(left > 0 && left < orphans, qPrintable(QString::number(left)));
    }
    QCOMPARE(fixtures::queryText(dir.database(), "PRAGMA integrity_check"), std::string("ok"));
    // The log was given back as after a finished press.
    QCOMPARE(QFileInfo(QString::fromStdString(dir.database() + "-wal")).size(), 0);

    fixtures::RecordingMessageBoxes boxes;
    frmDBClean window(fixtures::environment(dir, &boxes));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    fixtures::pressClean(window);
    QCOMPARE(window.lblStatus->status(), statusText(left));
    QCOMPARE(fixtures::orphanRows(dir.database()), 0);
    QVERIFY(boxes.boxes.empty());
}

// The sweep alone holds the connection while it runs: the window has none to hand out, and a
// second start (the click handler again, the button being out of use) is refused without a box
// or an end of the program. The database comes back with the count.
void tst_Window::oneSweepAtATime() {
    Harness h;
    fixtures::createSetup(h.dir, {"A", "C"}, {"A", "B", "C", "D"});
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    QSignalSpy ended(&h.window, &frmDBClean::pressEnded);
    QTest::mouseClick(h.window.cmdClean, Qt::LeftButton);
    QVERIFY(h.window.sweeping());
    QVERIFY(!h.window.handles().database);
    // Called directly because the disabled button would swallow a click. It must return without
    // disturbing the sweep that is already running.
    h.window.cmdClean_Click();
    QVERIFY(h.window.sweeping());
    QVERIFY(fixtures::waitForPressEnd(ended));

    // Had the second start been taken as a press of its own, it would have signalled an end too,
    // and the count would be 2.
    QCOMPARE(ended.count(), 1);
    QVERIFY(h.boxes.boxes.empty());
    QVERIFY(h.window.handles().database);
    QCOMPARE(h.window.lblStatus->status(), statusText(2));
    QCOMPARE(fixtures::orphanRows(h.dir.database()), 0);
}

void tst_Window::sweepErrorOfAnyType_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("box");
    // The deletions of the step before it have committed; the box says so, whatever the type.
    const QString count = QStringLiteral("\r\nOrphan picture names deleted before the error: 2");
    QTest::newRow("std::runtime_error")
        << 0
        << QStringLiteral("Error: 20050\r\nSource: VAVEZuzOdudivu\r\n"
                          "Unexpected error: thrown inside the sweep") +
               count;
    QTest::newRow("std::bad_alloc")
        << 1 << QStringLiteral("Error: 20012\r\nSource: Database\r\nOut of memory.") + count;
    QTest::newRow("engine error")
        << 2 << QStringLiteral("Error: 10\r\nSource: Database\r\ndisk I/O error") + count;
    QTest::newRow("not an exception class")
        << 3
        << QStringLiteral("Error: 20050\r\nSource: VAVEZuzOdudivu\r\n"
                          "Unexpected error of an unknown kind.") +
               count;
}

// Whatever a sweep throws, of whatever type, comes back to the window as its clear error box;
// the status from before the press is back, and the window lives on: the next press works.
void tst_Window::sweepErrorOfAnyType() {
    QFETCH(int, kind);
    QFETCH(QString, box);
    Harness h;
    fixtures::createSetup(h.dir, {"A", "C"}, {"A", "B", "C", "D"});
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    const QString before = statusText(7);
    h.window.lblStatus->setStatus(before);
    // Atomic because the hook runs on the sweep's thread while the flag belongs to the test's. The
    // flag outlasts the sweep, as the test waits for the press to end before it returns.
    std::atomic<bool> armed{true};
    h.window.afterEachStep([&armed, kind] {
        // exchange returns the old value and clears the flag in one step, so only the first step
        // throws. The later press passes through the same hook unharmed.
        if (!armed.exchange(false))
            return;
        switch (kind) {
        case 0:
            throw std::runtime_error("thrown inside the sweep");
        case 1:
            throw std::bad_alloc();
        case 2:
            throw db::Error(10, "Database", "disk I/O error");
        default:
            // An int has no base class and no message, so a handler for std::exception would not
            // catch it.
            throw 42;
        }
    });
    QVERIFY(fixtures::pressClean(h.window));

    QCOMPARE(int(h.boxes.boxes.size()), 1);
    QCOMPARE(h.boxes.boxes.front().text, box);
    QCOMPARE(h.boxes.boxes.front().icon, MessageBoxes::Icon::None);
    QCOMPARE(h.window.lblStatus->status(), before);
    QVERIFY(h.window.cmdClean->isEnabled());
    QVERIFY(!h.window.sweeping());
    QVERIFY(fixtures::pressClean(h.window));
    // B and D were deleted by the step that came before the throw, and those deletions stayed, so
    // the next press finds nothing.
    QCOMPARE(h.window.lblStatus->status(), statusText(0));
    QCOMPARE(fixtures::orphanRows(h.dir.database()), 0);
    QCOMPARE(int(h.boxes.boxes.size()), 1);
}

// A screen reader hears of the final text, with its line break, when it arrives.
void tst_Window::statusAnnounced() {
    Harness h;
    fixtures::createSetup(h.dir, {"A", "C"}, {"A", "B", "C", "D", "E"});
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(showAndActivate(h.window));
    QList<AccessibleSeen> seen;
    accessibleSeen = &seen;
    // Events reach a handler only while the platform thinks a screen reader listens.
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    const bool wasActive = platform->isActive();
    const auto previous = QAccessible::installUpdateHandler(recordAccessible);
    platform->setActive(true);
    // No check stands between installing the handler and restoring it, because a failed one would
    // return at once and leave both the handler and the forced active state to later tests.
    fixtures::pressClean(h.window);
    platform->setActive(wasActive);
    QAccessible::installUpdateHandler(previous);
    // The list is a local of this test, so the global pointer to it is cleared before the function
    // can return.
    accessibleSeen = nullptr;

    const QString shown = QStringLiteral("Database Cleaned\n3 descrepencies found and cleaned.");
    QCOMPARE(h.window.lblStatus->status(), statusText(3));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(h.window.lblStatus);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), shown);
    QList<AccessibleSeen> told;
    // Other widgets send events during a press as well, so only changes of name or value on the
    // status label are kept. Progress may be told before it; what counts is that the last one
    // carries the final text.
    for (const AccessibleSeen& e : std::as_const(seen))
        if (e.object == h.window.lblStatus &&
            (e.type == QAccessible::NameChanged || e.type == QAccessible::ValueChanged))
            told.append(e);
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.last().name, shown);
    h.window.close();
}

void tst_Window::readableOnAnyPalette_data() {
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("wholeApplication");
    QTest::addColumn<bool>("designColours");
    // Dark red on (240, 240, 240) comes to about 9.6:1, well above the threshold, so the design's
    // colours are expected unchanged. On (30, 30, 30) it would be about 1.5:1, so the dark row
    // expects others.
    QTest::newRow("light") << QColor(240, 240, 240) << false << true;
    QTest::newRow("white") << QColor(255, 255, 255) << false << true;
    QTest::newRow("dark") << QColor(30, 30, 30) << false << false;
    QTest::newRow("black") << QColor(0, 0, 0) << false << false;
    // Neither a lighter nor the design's shade reaches the threshold on mid grey.
    QTest::newRow("mid grey") << QColor(128, 128, 128) << false << false;
    QTest::newRow("dark, the application's palette") << QColor(45, 45, 48) << true << false;
}

// Under any window colour the text stands out from it by at least 4.5:1, in the design's hue;
// on a light window in the design's very colours.
void tst_Window::readableOnAnyPalette() {
    QFETCH(QColor, window);
    QFETCH(bool, wholeApplication);
    QFETCH(bool, designColours);
    const QPalette original = QApplication::palette();
    const QPalette palette(window.lighter(130), window);
    Harness h;
    h.window.lblStatus->setStatus(statusText(1234));
    QVERIFY(showAndActivate(h.window));
    if (wholeApplication)
        QApplication::setPalette(palette);
    else
        h.window.setPalette(palette);
    QTRY_COMPARE_WITH_TIMEOUT(h.window.palette().color(QPalette::Window), window, 60000);
    const QImage shown = grabImage(&h.window);
    if (wholeApplication)
        QApplication::setPalette(original);
    if (const QByteArray keep = qgetenv("VZ_TEST_GRABS"); !keep.isEmpty())
        shown.save(QString::fromLocal8Bit(keep) + QLatin1Char('/') +
                   QString::fromLatin1(QTest::currentDataTag())
                       .replace(QLatin1Char(' '), QLatin1Char('_')) +
                   QStringLiteral(".png"));

    const std::pair<QLabel*, QColor> labels[] = {{h.window.Label1, QColor(0, 0, 128)},
                                                 {h.window.lblStatus, QColor(128, 0, 0)}};
    for (const auto& [label, design] : labels) {
        const QRect inside = label->contentsRect().translated(label->pos());
        const double ratio = textContrast(shown.copy(inside));
        QVERIFY2(
            ratio >= 4.5,
            qPrintable(QStringLiteral("%1: %2:1").arg(label->objectName()).arg(ratio, 0, 'f', 2)));
        const QColor ink = label->palette().color(QPalette::WindowText);
        if (designColours)
            QCOMPARE(ink, design);
        else if (ink != Qt::black && ink != Qt::white)
            QCOMPARE(ink.hslHue(), design.hslHue());
    }
    h.window.close();
}

namespace {
// How a test opens the window's menu and picks an entry in it, by keyboard or mouse.
enum class Opens { MenuKey, ShiftF10, RightClick };

QMenu* openMenu(frmDBClean& window, Opens how) {
    switch (how) {
    case Opens::MenuKey:
        QTest::keyClick(window.windowHandle(), Qt::Key_Menu);
        break;
    case Opens::ShiftF10:
        QTest::keyClick(window.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        break;
    case Opens::RightClick: {
        const QPoint at = window.Label1->geometry().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
        QApplication::sendEvent(&window, &event);
        break;
    }
    }
    if (!QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window.menu(); }, 10000))
        return nullptr;
    return window.menu();
}

// The modal dialog of that kind once it is up, from a timer inside its own event loop.
template <typename Dialog> Dialog* modalDialog() {
    Dialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
        dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        return dialog != nullptr;
    });
    return dialog;
}

// Records the folders the desktop was asked to open, in place of a file manager.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A card database whose restore takes a while: each picture put back does slow work.
void slowDownInsertions(const std::string& path) {
    fixtures::runSql(path, "CREATE TABLE IF NOT EXISTS ballast (x INTEGER);"
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
                           " WHERE x < 600) INSERT INTO ballast SELECT x FROM c;"
                           "CREATE TRIGGER slow_insertion AFTER INSERT ON Card_Picture BEGIN"
                           " SELECT count(*) FROM ballast a, ballast b; END;");
}
} // namespace

Q_DECLARE_METATYPE(Opens)

void tst_Window::menu_data() {
    QTest::addColumn<Opens>("opens");
    QTest::addColumn<int>("key"); // the entry's access key, or a key of the window; 0: none
    QTest::addColumn<QString>("does");
    QTest::newRow("Menu key, K: keeping on, stored") << Opens::MenuKey << int(Qt::Key_K) << "keep";
    QTest::newRow("Shift+F10, K: keeping on, stored")
        << Opens::ShiftF10 << int(Qt::Key_K) << "keep";
    QTest::newRow("right click, K: keeping on, stored")
        << Opens::RightClick << int(Qt::Key_K) << "keep";
    QTest::newRow("Menu key, W: Change Password... signs in after a failed start")
        << Opens::MenuKey << int(Qt::Key_W) << "password";
    QTest::newRow("Menu key, F: Choose Folder... opens another folder, from the home folder")
        << Opens::MenuKey << int(Qt::Key_F) << "folder";
    QTest::newRow("Menu key, S: Show Kept Files opens the kept folder")
        << Opens::MenuKey << int(Qt::Key_S) << "show";
    QTest::newRow("Menu key, S, nothing kept yet: told so")
        << Opens::MenuKey << int(Qt::Key_S) << "nothing kept";
    QTest::newRow("Escape: nothing") << Opens::MenuKey << int(Qt::Key_Escape) << "nothing";
    QTest::newRow("Ctrl+Q closes the window") << Opens::MenuKey << 0 << "Ctrl+Q";
    QTest::newRow("Ctrl+W closes the window") << Opens::MenuKey << 0 << "Ctrl+W";
}

// The window's menu, opened and used from the keyboard as from the mouse; the three controls
// stay as they are.
void tst_Window::menu() {
    QFETCH(Opens, opens);
    QFETCH(int, key);
    QFETCH(QString, does);
    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A"}, {"A", "orphan"});
    fixtures::AppDir other;
    fixtures::createSetup(other, {"B"}, {"B"});
    fixtures::RecordingMessageBoxes boxes;
    fixtures::RecordingFolderChooser chooser;
    chooser.answers = {other.path()};
    fixtures::RecordingPasswordPrompt prompt;
    prompt.answers = {PasswordPrompt::Answer{fixtures::kPassword, false}};
    frmDBClean::Environment env = fixtures::environment(
        dir, &boxes,
        does == "password" ? std::optional<std::string>("not-" + fixtures::kPassword)
                           : std::optional<std::string>(fixtures::kPassword));
    env.chooser = &chooser;
    env.prompt = &prompt;
    frmDBClean window(std::move(env));
    UrlRecorder urls;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "open");
    if (does == "show")
        QVERIFY(QDir().mkpath(QString::fromStdString(settings::keptFolder())));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    const std::size_t loadBoxes = boxes.boxes.size();
    QCOMPARE(loadBoxes, std::size_t(does == "password" ? 1 : 0));
    QVERIFY(showAndActivate(window));

    if (does.startsWith("Ctrl+")) {
        QTest::keyClick(window.windowHandle(), does.endsWith('Q') ? Qt::Key_Q : Qt::Key_W,
                        Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        return;
    }
    QMenu* menu = openMenu(window, opens);
    QVERIFY(menu);
    // Its entries, as a user reads them.
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            entries << a->text();
    QCOMPARE(entries, (QStringList{"&Keep Deleted Rows", "&Put Back Rows...", "&Show Kept Files",
                                   "Choose &Folder...", "Change Pass&word..."}));
    QCOMPARE(menu->actions().constFirst()->isChecked(), false);
    QTest::keyClick(menu, Qt::Key(key));
    QTRY_VERIFY(!menu->isVisible());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QSettings stored(fixtures::settingsFile(), QSettings::IniFormat);
    if (does == "keep") {
        QCOMPARE(stored.value("clean/keep").toString(), QStringLiteral("true"));
        QVERIFY(settings::keepDeleted());
        // Ticked when the menu opens again; the next press keeps what it deletes.
        menu = openMenu(window, opens);
        QVERIFY(menu);
        QVERIFY(menu->actions().constFirst()->isChecked());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(fixtures::pressClean(window));
        QCOMPARE(fixtures::entries(settings::keptFolder()).size(), std::size_t(1));
    } else {
        QVERIFY(!stored.contains("clean/keep"));
    }
    if (does == "password") {
        QCOMPARE(prompt.refusals, QStringList{QString()});
        QVERIFY(window.handles().database);
        QVERIFY(fixtures::pressClean(window));
        QCOMPARE(window.lblStatus->status(), statusText(1));
    } else {
        QVERIFY(prompt.refusals.isEmpty());
    }
    if (does == "folder") {
        // Not the program's folder: no setting chose one, so the home folder.
        QCOMPARE(chooser.startedIn, (Strings{QFile::encodeName(QDir::homePath()).toStdString()}));
        QCOMPARE(db::folderOf(window.handles().database->path()), other.path());
        QCOMPARE(stored.value("database/folder").toString(), QString::fromStdString(other.path()));
    } else {
        QVERIFY(chooser.startedIn.empty());
        QCOMPARE(db::folderOf(window.handles().database->path()), dir.path());
    }
    QCOMPARE(urls.opened,
             does == "show"
                 ? QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(settings::keptFolder()))}
                 : QList<QUrl>{});
    QCOMPARE(boxes.boxes.size() - loadBoxes, std::size_t(does == "nothing kept" ? 1 : 0));
    if (does == "nothing kept")
        QVERIFY2(boxes.boxes.back().text.startsWith("Nothing has been kept yet: "),
                 qPrintable(boxes.boxes.back().text));
    // The button keeps the focus within the window, whichever way the menu was opened.
    QTRY_COMPARE(window.focusWidget(), window.cmdClean);
    window.close();
}

void tst_Window::putBackRows_data() {
    QTest::addColumn<bool>("stop"); // the progress dialog's Stop, after the first rows
    QTest::newRow("the rows of the press back, exactly") << false;
    QTest::newRow("stopped: what was put back stays, and the next time does the rest") << true;
}

// What a press kept comes back through the menu, as --restore puts it back: each row under its
// own row id, off the window's thread, with progress and a stop.
void tst_Window::putBackRows() {
    QFETCH(bool, stop);
    fixtures::AppDir dir;
    Names cards, pictures;
    for (int i = 0; i < 300; ++i) {
        const std::string card = "card" + std::to_string(1000 + i);
        cards.emplace_back(card);
        pictures.emplace_back(card);
        pictures.emplace_back(card + "-orphan");
    }
    fixtures::createSetup(dir, cards, pictures);
    const fixtures::PictureRows before = fixtures::pictureRows(dir.database());
    fixtures::writeSettingsFile("[clean]\nkeep=true\n");
    fixtures::RecordingMessageBoxes boxes;
    fixtures::RecordingKeptChooser kept;
    kept.answers = {0, 0};
    frmDBClean::Environment env = fixtures::environment(dir, &boxes);
    env.keptChooser = &kept;
    frmDBClean window(std::move(env));
    QCOMPARE(window.Form_Load(), frmDBClean::LoadResult::Show);
    QVERIFY(showAndActivate(window));
    QVERIFY(fixtures::pressClean(window));
    QCOMPARE(window.lblStatus->status(), statusText(300));
    const Strings files = fixtures::entries(settings::keptFolder());
    QCOMPARE(files.size(), std::size_t(1));
    const std::string file = settings::keptFolder() + "/" + files[0];
    slowDownInsertions(dir.database());

    std::atomic<bool> reached{false}, stopped{false};
    if (stop)
        window.afterEachStep([&] {
            // Held here, between two steps, until the user has pressed Stop.
            reached = true;
            while (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    QSignalSpy ended(&window, &frmDBClean::putBackEnded);
    QMenu* menu = openMenu(window, Opens::MenuKey);
    QVERIFY(menu);
    QTest::keyClick(menu, Qt::Key_P);
    QTRY_VERIFY(window.puttingBack() || !ended.isEmpty());
    // The list: this database's recovery file, with its time and rows.
    QCOMPARE(kept.shown.size(), std::size_t(1));
    QCOMPARE(kept.shown[0].size(), 1);
    QVERIFY2(
        kept.shown[0][0].endsWith(" UTC, 300 picture rows: " + QString::fromStdString(files[0])),
        qPrintable(kept.shown[0][0]));
    if (stop) {
        QTRY_VERIFY_WITH_TIMEOUT(reached.load(), 60000);
        QVERIFY(!window.cmdClean->isEnabled());
        auto* progress = window.findChild<QProgressDialog*>(QStringLiteral("putBackProgress"));
        QVERIFY(progress);
        auto* stopButton = progress->findChild<QPushButton*>();
        QVERIFY(stopButton);
        QCOMPARE(stopButton->text(), QStringLiteral("Stop"));
        stopButton->click();
        stopped = true;
    }
    QVERIFY(ended.wait(120000) || !ended.isEmpty());
    QVERIFY(window.cmdClean->isEnabled());
    QTRY_VERIFY(!window.findChild<QProgressDialog*>(QStringLiteral("putBackProgress")));
    QCOMPARE(boxes.boxes.size(), std::size_t(1));
    const QString told = boxes.boxes.back().text;
    QCOMPARE(boxes.boxes.back().title, QStringLiteral("Put Back Rows"));
    if (stop) {
        QVERIFY2(told.startsWith("Stopped before the end\n"), qPrintable(told));
        const long long back =
            fixtures::queryInt(dir.database(), "SELECT count(*) FROM Card_Picture") - 300;
        QVERIFY2(back > 0 && back < 300, qPrintable(told));
        // The next time puts back the rest and skips what is there.
        window.afterEachStep({});
        // Without a window manager nothing gives the window back the focus the dialog took.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(openMenu(window, Opens::MenuKey));
        QTest::keyClick(window.menu(), Qt::Key_P);
        QVERIFY(ended.wait(120000));
        QVERIFY2(boxes.boxes.back().text.endsWith(
                     QString::number(300 - back) +
                     " picture rows put back; skipped: " + QString::number(back) +
                     " there already, 0 whose row id is taken, 0 refused by "
                     "the database."),
                 qPrintable(boxes.boxes.back().text));
    } else {
        QCOMPARE(told, QStringLiteral("Every row of ") + QString::fromStdString(file) +
                           " is in the database again; the recovery file may now be deleted.\r\n"
                           "300 picture rows put back.");
    }
    // Every row as it was, under its own row id.
    QCOMPARE(fixtures::pictureRows(dir.database()), before);
    window.close();
}

// The status line's tooltip and accessible description: the database Clean works on, then where
// a press kept what it deleted and how to put it back.
void tst_Window::statusHelp() {
    Harness h;
    fixtures::createSetup(h.dir, {"A"}, {"A", "B"});
    QCOMPARE(h.window.Form_Load(), frmDBClean::LoadResult::Show);
    const QString worksOn = "Clean works on the card database " +
                            QString::fromStdString(h.window.handles().database->path()) + ".";
    QCOMPARE(h.window.lblStatus->toolTip(), worksOn);
    QCOMPARE(h.window.lblStatus->accessibleDescription(), worksOn);
    fixtures::writeSettingsFile("[clean]\nkeep=true\n");
    QVERIFY(fixtures::pressClean(h.window));
    const Strings files = fixtures::entries(settings::keptFolder());
    QCOMPARE(files.size(), std::size_t(1));
    const QString kept = "The 1 picture row the last press deleted are kept in " +
                         QString::fromStdString(settings::keptFolder() + "/" + files[0]) +
                         ". Put Back Rows... in the window's menu (right-click, or the Menu key) "
                         "puts them back.";
    QCOMPARE(h.window.lblStatus->toolTip(), kept);
    QCOMPARE(h.window.lblStatus->accessibleDescription(), kept);
    // A press that kept nothing: the database again, and that keeping is on.
    QVERIFY(fixtures::pressClean(h.window));
    QVERIFY2(h.window.lblStatus->toolTip().startsWith(worksOn + " Keep Deleted Rows is on"),
             qPrintable(h.window.lblStatus->toolTip()));
    // The status itself, which a screen reader reads as the label's name, is as it was.
    QCOMPARE(h.window.lblStatus->status(), statusText(0));
}

// The folder chooser starts where it is told and shows the two files in the folders passed
// through, not folders alone.
void tst_Window::folderChooserShowsTheFiles() {
    fixtures::AppDir dir;
    fixtures::createSetup(dir, {"A"}, {"A"});
    QtFolderChooser chooser;
    QString directory, filters;
    bool dirsOnly = true;
    QStringList shown;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = modalDialog<QFileDialog>();
        if (!dialog)
            return;
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters().join('|');
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        auto* model = dialog->findChild<QFileSystemModel*>();
        (void)QTest::qWaitFor([&] {
            shown.clear();
            const QModelIndex root = model ? model->index(directory) : QModelIndex();
            for (int r = 0; model && r < model->rowCount(root); ++r)
                shown << model->index(r, 0, root).data().toString();
            return shown.contains(QStringLiteral("ZA_ZELPH.mdb"));
        });
        dialog->reject();
    });
    QCOMPARE(chooser.choose(dir.path()), std::optional<std::string>());
    QCOMPARE(directory, QString::fromStdString(dir.path()));
    QVERIFY(!dirsOnly);
    QVERIFY2(filters.contains(QStringLiteral("(ZA_ZELPH.mdb ZA_ZELPH.mdw)")), qPrintable(filters));
    QVERIFY2(shown.contains(QStringLiteral("ZA_ZELPH.mdb")) &&
                 shown.contains(QStringLiteral("ZA_ZELPH.mdw")),
             qPrintable(shown.join(", ")));
}

void tst_Window::passwordDialogSaysWhereItStores_data() {
    QTest::addColumn<QString>("remembering");
    QTest::newRow("a keyring answers") << messages::rememberItHint({.keyring = true, .why = {}});
    QTest::newRow("none answers") << messages::rememberItHint(
        {.keyring = false, .why = QStringLiteral("no bus")});
}

// Beside "Remember it", on the dialog itself and for a screen reader: where it puts the password.
void tst_Window::passwordDialogSaysWhereItStores() {
    QFETCH(QString, remembering);
    QtPasswordPrompt prompt;
    QString beside, described;
    QTimer::singleShot(0, [&] {
        QDialog* dialog = modalDialog<QDialog>();
        if (!dialog)
            return;
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("remembering")))
            beside = label->isVisible() ? label->text() : QStringLiteral("(hidden)");
        if (auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("remember")))
            described = box->accessibleDescription();
        QTest::keyClicks(dialog->focusWidget(), QStringLiteral("typed"));
        dialog->reject();
    });
    QVERIFY(!prompt.ask("/srv/cards", {}, remembering));
    QCOMPARE(beside, remembering);
    QCOMPARE(described, remembering);
}

// Supplies main() with the application object that widgets need. The generated file is included
// after it because the test class, with its Q_OBJECT, is declared in this source and not in a
// header.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
