#include "tests/support/WindowFixtures.h"

#include <QSignalSpy>
#include <QTest>

#include "db/DBEngine.h"

namespace fixtures {

namespace {
// Far beyond any press of the suites, even on a loaded machine under the sanitizers; a press
// that never ends fails the test instead of hanging it.
constexpr int kPressTimeoutMs = 120000;
} // namespace

frmDBClean::Environment environment(const AppDir& dir, MessageBoxes* boxes,
                                    std::optional<std::string> password) {
    return {dir.path(), [password] { return password; },
            [] { return std::make_shared<db::DBEngine>(); }, boxes};
}

bool waitForPressEnd(QSignalSpy& ended) {
    if (ended.isEmpty() && !ended.wait(kPressTimeoutMs)) {
        QTest::qFail("the press of Clean did not end", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool pressClean(frmDBClean& window) {
    QSignalSpy ended(&window, &frmDBClean::pressEnded);
    QTest::mouseClick(window.cmdClean, Qt::LeftButton);
    return waitForPressEnd(ended);
}

} // namespace fixtures
