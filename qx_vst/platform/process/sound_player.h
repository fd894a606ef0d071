#pragma once
// The system's sound player for a finished recording: sox's "play", started
// as a child with no shell and the file's path as its only argument (never
// the desktop's opener, which picks a program by the file's type). The
// environment variable QX_SOUND_PLAYER names another program in its place
// (tests). Any thread but the audio thread: it looks through PATH and spawns.
#include <string>

namespace qx::platform {

constexpr const char* kSoundPlayer = "play";
constexpr const char* kSoundPlayerVariable = "QX_SOUND_PLAYER";

enum class SoundPlayStart
{
    kStarted,
    kNoPlayer, // no such program is installed (or it cannot be run)
    kRefused,  // not a full path to a regular file
};

// The program that would play a file: QX_SOUND_PLAYER when set, else
// "play"; a name without '/' is looked up in PATH. Empty when none runs.
// On Windows a path is a full one with a drive or share (either separator),
// and a name without an ending is looked for as "name.exe" in PATH's folders.
std::string FindSoundPlayer();

// Plays `path` (a full path, UTF-8) in the player's own process; the child
// runs in the file's folder and is collected by ReapChildren.
SoundPlayStart PlaySoundFile(const std::string& path);

} // namespace qx::platform
