// Application-data folders (XDG base directories). Returned paths carry no trailing '/'.
#pragma once

#include <string>

namespace qor::sys {

// Per user: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home folder from the
// password database when HOME is not set); "" when no home folder is known.
std::string userAppDataFolder();
// For all users: the first absolute entry of $XDG_CONFIG_DIRS (':'-separated), else /etc/xdg.
std::string commonAppDataFolder();
// True when the folder exists and the process may create files in it. The all-users folder is
// read-only for a process that cannot write there.
bool isFolderWritable(const std::string& folder);

} // namespace qor::sys
