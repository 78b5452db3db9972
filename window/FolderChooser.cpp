#include "window/FolderChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "policy/Messages.h"

std::optional<std::string> QtFolderChooser::choose(const std::string& startIn) {
    // Starts in the nearest folder that is there: the one searched may be gone.
    QString start = QFile::decodeName(QByteArray::fromStdString(startIn));
    while (!start.isEmpty() && !QDir(start).exists() && start != QDir::rootPath())
        start = QFileInfo(start).absolutePath();
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, messages::kChooseFolderTitle, start.isEmpty() ? QDir::homePath() : start);
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}
