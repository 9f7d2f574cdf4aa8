// The entries of a folder, for the in-editor file chooser: names as the file system holds them (bytes,
// normally UTF-8), without "." and "..", each with whether it is a folder (a link counts as what it
// points at).
#pragma once

#include <string>
#include <vector>

namespace qor::sys {

struct FolderEntry {
    std::string name;
    bool isFolder = false;
};

// Fills `out` with the folder's entries in no particular order; 0, or the system's error code (then
// `out` is empty).
int listFolder(const std::string& path, std::vector<FolderEntry>& out);
// True when something (a file, a folder, a link that leads somewhere) exists at the path.
bool pathExists(const std::string& path);

} // namespace qor::sys
