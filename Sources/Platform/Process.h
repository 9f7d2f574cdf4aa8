// The running process: its id and its environment; and the programs it starts (without a shell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::sys {

// The system's id of the running process.
uint32_t currentProcessId();

// The value of the environment variable `name`: true with the value (which may be empty) when it is
// set. In a privileged process (set-user-id or set-group-id) no variable is read, so that whoever
// starts the program cannot steer it through the environment.
bool environmentValue(const char* name, std::string& value);

// A program started by spawnProgram. Every descriptor is close-on-exec; -1 when there is none.
struct SpawnedProgram {
    int32_t pid = -1;
    int pidfd = -1;  // readable once the program has ended (kept open until closed by the caller)
    int output = -1; // the read end of the program's standard output when it was asked for; non-blocking
};

// The full path of the program `name` (no "/" in it) in the folders of PATH, the first one where it is
// an executable file; false when there is none (or PATH is unset).
bool findProgramOnPath(const std::string& name, std::string& path);

// Starts the program with the arguments exactly as given (argv[0] first; argv[0] is the program's path,
// or a name looked up on PATH when it has no "/"), without a shell: no text is ever read as a command.
// Its standard input and error are /dev/null; its standard output is a pipe when captureOutput is set,
// else /dev/null. Only the three standard descriptors reach the program. 0, or the error code.
int spawnProgram(const std::vector<std::string>& argv, bool captureOutput, SpawnedProgram& out);
// Reaps the program without waiting: 1 when it has ended (exitCode its exit status, or 128 + the
// signal that ended it), 0 while it runs, -1 when it is not our child (already reaped).
int reapProgram(int32_t pid, int& exitCode);
// Appends what the descriptor holds now, without waiting, to `text` (at most maxBytes in all: the rest
// is read and dropped). `ended` turns true once the writer has closed its end. 0, or the error code.
int readAvailable(int fd, std::string& text, std::size_t maxBytes, bool& ended);
// Waits until the program has ended and reaps it (for a program just killed); as reapProgram.
int waitProgram(int32_t pid, int& exitCode);
// Ends the program (SIGKILL) when it is still running; it must still be reaped.
void killProgram(int32_t pid);
// Closes a descriptor of this layer (-1 is ignored) and sets it to -1.
void closeDescriptor(int& fd);

} // namespace qor::sys
