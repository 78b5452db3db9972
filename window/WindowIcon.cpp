#include "window/WindowIcon.h"

#include <QPixmap>

#include "window/VAVEZuzOdudivu.xpm"

QIcon cleanerIcon() {
    QIcon icon;
    for (const int extent : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(cleanerIconImage(extent)));
    return icon;
}

QImage cleanerIconImage(int extent) {
    // Nearest neighbour: a smoothed pixel drawing turns to mush and its clear border to a halo.
    return QImage(VAVEZuzOdudivu_xpm)
        .scaled(extent, extent, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
