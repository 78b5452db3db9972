// Build-time tool: writes the theme's PNG icons from the 16x16 XPM.
// Usage: vz_icon_writer SIZE FILE [SIZE FILE ...]

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>

#include "window/WindowIcon.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s SIZE FILE [SIZE FILE ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i += 2) {
        bool ok = false;
        const int extent = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        // Only whole multiples keep every cell the same square.
        if (!ok || extent < 16 || extent % 16 != 0) {
            std::fprintf(stderr, "%s: size %s is not a multiple of 16\n", argv[0], argv[i]);
            return 2;
        }
        const QString file = QString::fromLocal8Bit(argv[i + 1]);
        if (!QDir().mkpath(QFileInfo(file).path()) || !cleanerIconImage(extent).save(file, "PNG")) {
            std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
