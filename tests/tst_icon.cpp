// The icon set: each size a launcher or a title bar asks for is the 16x16 drawing with every cell
// a square of pixels, and the theme's files are the same pictures under the launcher's icon name.

#include <QFile>
#include <QtTest>

#include "window/VAVEZuzOdudivu.xpm"
#include "window/WindowIcon.h"

namespace {

// Premultiplied, so that a clear pixel equals any other clear pixel whatever colour it carries.
QImage normalised(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Where image first differs from the XPM enlarged cell by cell; empty when it does not.
QString firstDifference(const QImage& image, int extent) {
    const QImage grid = normalised(QImage(VAVEZuzOdudivu_xpm));
    const QImage picture = normalised(image);
    if (grid.size() != QSize(16, 16))
        return QStringLiteral("the XPM is not 16x16");
    if (picture.size() != QSize(extent, extent))
        return QStringLiteral("size %1x%2").arg(picture.width()).arg(picture.height());
    for (int y = 0; y < extent; ++y) {
        for (int x = 0; x < extent; ++x) {
            const int cx = x * 16 / extent;
            const int cy = y * 16 / extent;
            if (picture.pixel(x, y) != grid.pixel(cx, cy))
                return QStringLiteral("pixel (%1,%2) is #%3, cell (%4,%5) is #%6")
                    .arg(x)
                    .arg(y)
                    .arg(picture.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(cx)
                    .arg(cy)
                    .arg(grid.pixel(cx, cy), 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// The theme looks the icon up by this name, so the installed files must carry it.
QString desktopIconName() {
    QFile file(QStringLiteral(VZ_DESKTOP_FILE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Icon=")))
            return line.mid(5);
    }
    return {};
}

} // namespace

class tst_Icon : public QObject {
    Q_OBJECT

private slots:
    void size_data();
    void size();
};

void tst_Icon::size_data() {
    QTest::addColumn<int>("extent");
    for (const int extent : {16, 32, 48, 64, 128})
        QTest::addRow("%dx%d", extent, extent) << extent;
}

void tst_Icon::size() {
    QFETCH(int, extent);

    const QPixmap pixmap = cleanerIcon().pixmap(extent);
    QCOMPARE(pixmap.size(), QSize(extent, extent));
    const QString inWindow = firstDifference(pixmap.toImage(), extent);
    QVERIFY2(inWindow.isEmpty(), qPrintable(inWindow));

    const QString name = desktopIconName();
    QVERIFY2(!name.isEmpty(), "no Icon= line in " VZ_DESKTOP_FILE);
    const QString path = QStringLiteral(VZ_ICON_DIR "/%1x%1/apps/%2.png").arg(extent).arg(name);
    QImage file;
    QVERIFY2(file.load(path, "PNG"), qPrintable(QStringLiteral("cannot read ") + path));
    const QString inTheme = firstDifference(file, extent);
    QVERIFY2(inTheme.isEmpty(), qPrintable(inTheme));
}

QTEST_MAIN(tst_Icon)
#include "tst_icon.moc"
