#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;

// The dialog that asks for the account password when no setting holds one, behind an interface
// so that a test can answer in its place.
class PasswordPrompt {
public:
    struct Answer {
        std::string password;
        bool remember = false; // "Remember it": store it as the password setting
    };
    virtual ~PasswordPrompt() = default;
    // Asks for the password of the workgroup file in folder; refusal, when not empty, says why
    // the one before was not taken; remembering, beside "Remember it", where it would store the
    // password. Nothing when the user cancelled. Each call after the first asks in the same
    // dialog.
    virtual std::optional<Answer> ask(const std::string& folder, const QString& refusal,
                                      const QString& remembering) = 0;
};

class QtPasswordPrompt final : public PasswordPrompt {
public:
    QtPasswordPrompt();
    ~QtPasswordPrompt() override;
    std::optional<Answer> ask(const std::string& folder, const QString& refusal,
                              const QString& remembering) override;

private:
    std::unique_ptr<QDialog> dialog_;
    QLabel* label_ = nullptr;
    QLabel* refusal_ = nullptr;
    QLineEdit* field_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QLabel* remembering_ = nullptr;
};
