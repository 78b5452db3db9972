#pragma once

#include <QIcon>

// The window and application icon: a white card with a framed picture and two lines of text.
QIcon windowIcon();
