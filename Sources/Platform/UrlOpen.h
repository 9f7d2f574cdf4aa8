// Hands a web address to the desktop's opener ("xdg-open", found on PATH) as one argument, without a
// shell. The child is reaped without blocking and without a SIGCHLD handler: a pidfd of the child joins
// the calling thread's message pump, and every later call reaps the children that have ended.
#pragma once

#include <string>

namespace qor::sys {

// 0 when the opener was started, else the error code of the start.
int openUrlExternally(const std::string& url);
// Reaps the openers that have ended (without waiting); how many are still running.
int reapUrlOpeners();

} // namespace qor::sys
