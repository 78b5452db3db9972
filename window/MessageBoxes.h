#pragma once

#include <QString>

// The program's message boxes: modal, one OK button, plain text. A box without a title carries
// the application title.
class MessageBoxes {
public:
    enum class Icon { None, Warning };
    virtual ~MessageBoxes() = default;
    // Returns when the user has dismissed the box. Line breaks in text are CR LF. An
    // informative text is shown apart, under the text.
    virtual void show(const QString& text, Icon icon, const QString& title = {},
                      const QString& informative = {}) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
public:
    void show(const QString& text, Icon icon, const QString& title = {},
              const QString& informative = {}) override;
};
