/*
 * Asks for a password in a modal dialog that is built on the first ask() and kept for later calls,
 * so the checkbox keeps its state from one call to the next. Each call sets the texts anew and
 * starts with an empty field. On OK the text is returned as UTF-8 together with the checkbox
 * state, and the local UTF-16 copy is wiped; cancelling returns nothing.
 */
#include "window/PasswordPrompt.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <sodium.h>

#include "policy/Messages.h"

QtPasswordPrompt::QtPasswordPrompt() = default;

QtPasswordPrompt::~QtPasswordPrompt() {
    // Null if ask() was never called. The destructor's body runs before the members are destroyed,
    // so the field still exists here.
    if (field_)
        field_->clear();
}

std::optional<PasswordPrompt::Answer> QtPasswordPrompt::ask(const std::string& folder,
                                                            const QString& refusal) {
    // The widgets are children of the dialog, which deletes them; the raw member pointers are
    // valid exactly as long as dialog_ is.
    if (!dialog_) {
        dialog_ = std::make_unique<QDialog>();
        dialog_->setWindowTitle(messages::kApplicationTitle);
        dialog_->setWindowModality(Qt::ApplicationModal);
        // Wide enough for a path on a line of its own rather than a column of broken words.
        dialog_->setMinimumWidth(dialog_->fontMetrics().averageCharWidth() * 60);
        auto* layout = new QVBoxLayout(dialog_.get());
        label_ = new QLabel(dialog_.get());
        label_->setTextFormat(Qt::PlainText);
        label_->setWordWrap(true);
        refusal_ = new QLabel(dialog_.get());
        refusal_->setTextFormat(Qt::PlainText);
        refusal_->setWordWrap(true);
        field_ = new QLineEdit(dialog_.get());
        field_->setEchoMode(QLineEdit::Password);
        // No copy out of the field, no suggestions from input methods.
        field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                    Qt::ImhNoPredictiveText);
        label_->setBuddy(field_);
        remember_ = new QCheckBox(messages::kRememberIt, dialog_.get());
        remember_->setToolTip(messages::rememberItHint());
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog_.get());
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog_.get(), &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
        layout->addWidget(label_);
        layout->addWidget(refusal_);
        layout->addWidget(field_);
        layout->addWidget(remember_);
        layout->addWidget(buttons);
    }
    label_->setText(messages::passwordLabel(folder));
    refusal_->setText(refusal);
    // Hidden when there is no refusal, so that it takes no room in the layout.
    refusal_->setVisible(!refusal.isEmpty());
    field_->clear();
    field_->setFocus();
    const bool accepted = dialog_->exec() == QDialog::Accepted;
    QString typed = field_->text();
    // Must come before the wipe below: QString shares its buffer, and if the field still held it,
    // data() would detach and the wipe would hit a fresh copy.
    field_->clear();
    if (!accepted)
        return std::nullopt;
    Answer answer{typed.toStdString(), remember_->isChecked()};
    // QString keeps UTF-16 in its own buffer: wiped before it goes.
    sodium_memzero(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    return answer;
}
