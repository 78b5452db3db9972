#pragma once

// The window program once its command line is read: the application, the database folder, the
// window and its event loop.

#include <optional>
#include <string>

// Runs the window until it closes and returns the exit status; `folder` is --folder's value.
int openWindow(int argc, char* argv[], const std::optional<std::string>& folder);
