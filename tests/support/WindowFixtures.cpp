#include "tests/support/WindowFixtures.h"

#include <QTest>

#include "db/DBEngine.h"

namespace fixtures {

frmDBClean::Environment environment(const AppDir& dir, MessageBoxes* boxes,
                                    std::optional<std::string> password) {
    return {dir.path(), [password] { return password; },
            [] { return std::make_shared<db::DBEngine>(); }, boxes};
}

void pressClean(frmDBClean& window) {
    QTest::mouseClick(window.cmdClean, Qt::LeftButton);
}

} // namespace fixtures
