#pragma once

#include <QIcon>
#include <QImage>

// The window and application icon: a white card with a framed picture and two lines of text.
// Not named windowIcon(): inside a widget that name is QWidget's own getter.
// Holds every size the theme installs, so that a launcher or a HiDPI title bar need not blur it.
QIcon cleanerIcon();

// The 16x16 drawing at extent x extent, each cell a square of pixels. Needs no QGuiApplication:
// the build writes the theme's PNGs with it, so the XPM stays the one drawing.
QImage cleanerIconImage(int extent);
