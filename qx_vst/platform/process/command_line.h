#pragma once
// Command lines into arguments, and starting them as child processes.
// GUI thread (or any thread that is not the audio thread): spawning and
// reaping make system calls and allocate.
#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

// Splits a command line into arguments. Blanks (space, tab, line breaks)
// separate arguments; a double quote opens or closes a quoted run in which
// blanks are kept, and is itself dropped, so "a b"c is one argument `a bc`
// and "" an empty one. An unclosed quote runs to the end. No other character
// is special: backslashes, '$', '*' and ';' are plain (no shell sees the line).
std::vector<std::string> SplitCommandLine(const std::string& line);

// Starts `line` as a new process: its first argument is the program, looked
// up in PATH unless it holds a '/'; no shell; the caller's environment; the
// working directory `folder` (the caller's own one is never changed);
// descriptors 0-2 only; default signal handling and an empty signal mask.
// The child is remembered for ReapChildren. Returns its id, or -1 when
// nothing was started (an empty line, a NUL inside it, a missing folder or
// program).
int32_t StartCommand(const std::string& line, const std::string& folder);

// As StartCommand, with the arguments given one by one (none may hold a NUL).
int32_t StartProgram(std::vector<std::string> args, const std::string& folder);

// Collects every remembered child that has ended, each by its own id and
// without waiting; children of anything else in the process are never
// touched. Returns how many are still running.
int32_t ReapChildren();

} // namespace qx::platform
