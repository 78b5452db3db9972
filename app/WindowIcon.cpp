/*
 * Builds the icon from compiled-in XPM data; QPixmap needs the application object first.
 */
#include "app/WindowIcon.h"

#include <QPixmap>

#include "VAVEZuzOdudivu.xpm"

QIcon cleanerIcon() {
    return QIcon(QPixmap(VAVEZuzOdudivu_xpm));
}
