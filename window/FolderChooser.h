#pragma once

#include <optional>
#include <string>

// The desktop's folder chooser, behind an interface so that a test can answer in its place.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The folder the user chose, as the bytes the file system holds, starting in startIn;
    // nothing when the user cancelled.
    virtual std::optional<std::string> choose(const std::string& startIn) = 0;
};

class QtFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> choose(const std::string& startIn) override;
};
