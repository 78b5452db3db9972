#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The list of recovery files behind "Put Back Rows...", behind an interface so that a test can
// answer in its place.
class KeptChooser {
public:
    virtual ~KeptChooser() = default;
    // Shows the entries under the label, the first chosen; the one the user chose, nothing when
    // the user cancelled.
    virtual std::optional<int> choose(const QString& label, const QStringList& entries) = 0;
};

class QtKeptChooser final : public KeptChooser {
public:
    std::optional<int> choose(const QString& label, const QStringList& entries) override;
};
