#pragma once

#include <QIcon>

// The window and application icon: a white card with a framed picture and two lines of text.
// Not named windowIcon(): inside a widget that name is QWidget's own getter.
QIcon cleanerIcon();
