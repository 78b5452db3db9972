#include "WindowIcon.h"

#include <QPixmap>

#include "VAVEZuzOdudivu.xpm"

QIcon windowIcon() { return QIcon(QPixmap(VAVEZuzOdudivu_xpm)); }
