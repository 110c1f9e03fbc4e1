// Where the user's files live (XDG base directories), and atomic file writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// $XDG_CONFIG_HOME/dorir29, else ~/.config/dorir29.
std::filesystem::path ConfigDir();
// $XDG_DATA_HOME/dorir29, else ~/.local/share/dorir29.
std::filesystem::path DataDir();

// Writes the whole file through a temporary beside it, flushed to disk, then renamed over the
// old one, so a crash leaves either the old or the new content. Returns false with `error`
// set on failure; the old file is untouched then.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::string* error);
// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::filesystem::path& path, std::string* content);

}  // namespace platform
