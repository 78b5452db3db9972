/*
 * Asks for the account password in a modal dialog that is built on the first request and reused
 * for later ones. Each request refreshes the texts, empties the field, blocks in the dialog's own
 * event loop, then takes the typed text out of the field before returning it. The widgets are
 * children of the dialog, so the raw pointers to them are valid only while it lives.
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

// The body runs before dialog_ is destroyed, so field_ still points to a live widget here; it is
// null if nothing was ever asked.
QtPasswordPrompt::~QtPasswordPrompt() {
    if (field_)
        field_->clear();
}

std::optional<PasswordPrompt::Answer> QtPasswordPrompt::ask(const std::string& folder,
                                                            const QString& refusal,
                                                            const QString& remembering) {
    if (!dialog_) {
        dialog_ = std::make_unique<QDialog>();
        dialog_->setWindowTitle(messages::kApplicationTitle);
        dialog_->setWindowModality(Qt::ApplicationModal);
        // Wide enough for a path on a line of its own rather than a column of broken words.
        dialog_->setMinimumWidth(dialog_->fontMetrics().averageCharWidth() * 60);
        auto* layout = new QVBoxLayout(dialog_.get());
        label_ = new QLabel(dialog_.get());
        // Plain text, so that a folder name holding angle brackets is shown as it is and not read
        // as markup.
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
        remember_->setObjectName(QStringLiteral("remember"));
        remembering_ = new QLabel(dialog_.get());
        remembering_->setObjectName(QStringLiteral("remembering"));
        remembering_->setTextFormat(Qt::PlainText);
        remembering_->setWordWrap(true);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog_.get());
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog_.get(), &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
        layout->addWidget(label_);
        layout->addWidget(refusal_);
        layout->addWidget(field_);
        layout->addWidget(remember_);
        layout->addWidget(remembering_);
        layout->addWidget(buttons);
    }
    label_->setText(messages::passwordLabel(folder));
    refusal_->setText(refusal);
    // A hidden label takes no room in the layout, so a first request shows no gap above the field.
    refusal_->setVisible(!refusal.isEmpty());
    // Said beside the box, and read with it: where a ticked box puts the password.
    remembering_->setText(remembering);
    remember_->setToolTip(remembering);
    remember_->setAccessibleDescription(remembering);
    // Only the field is emptied: the tick in remember_ carries over from the request before.
    field_->clear();
    field_->setFocus();
    const bool accepted = dialog_->exec() == QDialog::Accepted;
    QString typed = field_->text();
    field_->clear();
    // Escape or closing the dialog counts as a cancel too.
    if (!accepted)
        return std::nullopt;
    // OK on an empty field gives an Answer with an empty password, which differs from the nullopt
    // of a cancel. The UTF-8 copy must be made before typed is zeroed.
    Answer answer{typed.toStdString(), remember_->isChecked()};
    // QString keeps UTF-16 in its own buffer: wiped before it goes.
    sodium_memzero(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    return answer;
}
