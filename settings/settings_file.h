// The settings file on disk: read whole, and replaced by a file written beside it, so that a failure at any moment
// leaves the old file as it was.
#pragma once

#include <functional>
#include <string>

namespace korbalin {

// The file's bytes into text; a file that is not there reads as empty. False with why when it cannot be read.
bool readSettingsText(const std::string& path, std::string& text, std::string& why);

// Writes text into a new file beside path (following a symbolic link to the file it names), with the old file's
// permissions, and renames it over the old one; the folder is made when it is missing. check, when given, sees the
// new file before the rename and may refuse it with a reason. Empty when done, else why, and then the old file is
// untouched and no new file is left behind.
std::string replaceSettingsText(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string& newFile)>& check = {});

}  // namespace korbalin
