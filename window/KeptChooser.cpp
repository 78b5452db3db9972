#include "window/KeptChooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "policy/Messages.h"

std::optional<int> QtKeptChooser::choose(const QString& label, const QStringList& entries) {
    QDialog dialog;
    dialog.setWindowTitle(messages::kPutBackTitle);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 70);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(label, &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("keptFiles"));
    list->addItems(entries);
    list->setCurrentRow(0);
    text->setBuddy(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* putBack =
        buttons->addButton(messages::kPutBackButton, QDialogButtonBox::AcceptRole);
    putBack->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    layout->addWidget(text);
    layout->addWidget(list);
    layout->addWidget(buttons);
    list->setFocus();
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return std::nullopt;
    return list->currentRow();
}
