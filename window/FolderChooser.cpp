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
    QFileDialog dialog(nullptr, messages::kChooseFolderTitle,
                       start.isEmpty() ? QDir::homePath() : start);
    dialog.setFileMode(QFileDialog::Directory);
    // The toolkit's own dialog: a desktop's folder dialog shows folders alone, and the user
    // should see the two files in the folders passed through.
    dialog.setOptions(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(messages::kChooseFolderFilter);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    QString chosen = dialog.selectedFiles().constFirst();
    // A file picked instead of its folder means the folder.
    if (QFileInfo(chosen).isFile())
        chosen = QFileInfo(chosen).absolutePath();
    return QFile::encodeName(chosen).toStdString();
}
