// qx_host: renders MIDI and audio through a Linux VST 2 plug-in into a WAV file.
//   qx_host PLUGIN.so OUT.wav [--notes FILE | --midi FILE.mid] [--input FILE.wav]
//           [--seconds S] [--rate HZ] [--block N] [--editor OUT.png]
//           [--midi-log FILE] [--automation FILE] [--program N[@S]]...
// With --input the WAV file's channels feed the plug-in's audio inputs; the
// render runs at the file's rate and, without --seconds, as long as the file
// (or the notes and their release, when longer).
// With --editor the plug-in's editor is opened in a top-level X11 window on
// $DISPLAY (a Win32 window on Windows, read with PrintWindow), idled 30 times
// per rendered second, and the window's pixels are saved when the render ends.
// With --midi-log every MIDI event the plug-in sent is written to FILE, one
// line each: its sample position from the start of the render, then its
// bytes in hex ("918 F8", "1000 90 3C 64").
// With --automation the host sets parameters as it renders: one "seconds
// index value" per line, the value normalised (0..1). --program N selects
// program N before the first block, --program N@S at S seconds; it may be
// given more than once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qx_vst/platform/file_io/system_path.h"
#include "qx_vst/platform/process/program_arguments.h"
#include "tools/png_io.h"
#include "tools/qx_editor_core.h"
#include "tools/qx_host_core.h"

// A plug-in's panel draws its text through fontconfig, whose process-wide
// state the leak checker of a sanitizer build counts as lost; the runtime's
// own users get the same suppression from its drawing layer, which this tool
// does not link.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {
int usage()
{
    std::cerr << "usage: qx_host PLUGIN.so OUT.wav [--notes FILE | --midi FILE.mid]\n"
                 "               [--input FILE.wav] [--seconds S] [--rate HZ] [--block N]\n"
                 "               [--editor OUT.png] [--midi-log FILE]\n"
                 "               [--automation FILE] [--program N[@SECONDS]]...\n"
                 "A note list has one \"start duration note [velocity]\" per line, in seconds.\n"
                 "A note of duration 0 is played: its note-on goes just before its note-off.\n"
                 "--input feeds a WAV file (16/24/32-bit PCM or 32-bit float) to the audio\n"
                 "inputs: channel c to input c, a mono file to every input.\n"
                 "--midi-log writes one line per MIDI event the plug-in sent: the sample\n"
                 "position and the bytes in hex.\n"
                 "--automation sets parameters as the render goes: one \"seconds index value\"\n"
                 "per line, the value normalised 0 to 1.\n"
                 "--program N selects program N at the start, N@SECONDS at that time.\n";
    return 2;
}

// Bytes a short message of this status has; a VST MIDI event always carries
// four, the rest padding.
size_t shortMessageLength(uint8_t status)
{
    if (status >= 0xF0)
        return status == 0xF2 ? 3 : status == 0xF1 || status == 0xF3 ? 2 : 1;
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

void writeMidiLog(const std::string& path, const std::vector<qx::host::MidiFromPlugin>& events)
{
    std::ofstream f(qx::file_io::SystemPath(path), std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    for (const auto& e : events)
    {
        size_t n = e.bytes.size();
        if (!e.sysex && n > 0)
            n = std::min(n, shortMessageLength(e.bytes[0]));
        f << e.sample;
        char hex[4];
        for (size_t k = 0; k < n; ++k)
        {
            std::snprintf(hex, sizeof hex, " %02X", e.bytes[k]);
            f << hex;
        }
        f << '\n';
    }
    if (!f.flush())
        throw std::runtime_error("cannot write " + path);
}

// "N" or "N@SECONDS".
qx::host::HostChangeAt parseProgram(const std::string& text)
{
    qx::host::HostChangeAt c;
    const size_t at = text.find('@');
    std::istringstream program(text.substr(0, at));
    program.imbue(std::locale::classic());
    std::string rest;
    bool ok = static_cast<bool>(program >> c.program) && !(program >> rest) && c.program >= 0;
    if (ok && at != std::string::npos)
    {
        std::istringstream when(text.substr(at + 1));
        when.imbue(std::locale::classic());
        ok = static_cast<bool>(when >> c.seconds) && !(when >> rest) && std::isfinite(c.seconds) &&
             c.seconds >= 0;
    }
    if (!ok)
        throw std::runtime_error("--program takes N or N@SECONDS (N 0 or more), not \"" + text + "\"");
    return c;
}

std::string readText(const std::string& path)
{
    std::ifstream f(qx::file_io::SystemPath(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::vector<std::string> args = qx::platform::ProgramArguments(argc, argv);
        argc = (int)args.size();
        if (argc < 3)
            return usage();
        const std::string pluginPath = args[1], outPath = args[2];
        std::vector<qx::host::MidiAt> events;
        qx::host::RenderSettings settings;
        bool secondsGiven = false, rateGiven = false;
        std::string editorPng, inputPath, midiLog;
        std::vector<std::vector<float>> input;
        double inputRate = 0.0;
        for (int i = 3; i < argc; ++i)
        {
            const std::string arg = args[i];
            if (i + 1 >= argc)
                return usage();
            const std::string value = args[++i];
            if (arg == "--notes")
                events = qx::host::ParseNoteList(readText(value));
            else if (arg == "--midi")
            {
                const std::string bytes = readText(value);
                events = qx::host::ReadMidiFile({bytes.begin(), bytes.end()});
            }
            else if (arg == "--seconds")
            {
                settings.seconds = std::stod(value);
                secondsGiven = true;
            }
            else if (arg == "--rate")
            {
                settings.sampleRate = std::stod(value);
                rateGiven = true;
            }
            else if (arg == "--input")
            {
                inputPath = value;
                input = qx::host::ReadWav(value, &inputRate);
            }
            else if (arg == "--block")
                settings.blockSize = std::stoi(value);
            else if (arg == "--editor")
                editorPng = value;
            else if (arg == "--midi-log")
                midiLog = value;
            else if (arg == "--automation")
            {
                const std::vector<qx::host::HostChangeAt> changes = qx::host::ParseAutomation(readText(value));
                settings.changes.insert(settings.changes.end(), changes.begin(), changes.end());
            }
            else if (arg == "--program")
                settings.changes.push_back(parseProgram(value));
            else
                return usage();
        }
        if (!inputPath.empty())
        {
            // No resampling: the render runs at the file's rate.
            if (rateGiven && settings.sampleRate != inputRate)
                throw std::runtime_error(inputPath + " is at " + std::to_string((long)inputRate) +
                                         " Hz, not the --rate given; qx_host does not resample");
            settings.sampleRate = inputRate;
            settings.input = &input;
        }
        if (!secondsGiven)
        {
            double last = 0.0;
            for (const auto& e : events)
                last = std::max(last, e.seconds);
            for (const auto& c : settings.changes)
                last = std::max(last, c.seconds);
            settings.seconds = last + 1.0; // room for the release
            if (!inputPath.empty())
            {
                const double fileSeconds = input[0].size() / inputRate;
                settings.seconds = events.empty() ? fileSeconds : std::max(settings.seconds, fileSeconds);
            }
        }

        qx::host::HostedPlugin plugin;
        if (!plugin.load(pluginPath))
        {
            std::cerr << "qx_host: " << plugin.error() << "\n";
            return 1;
        }
        const int32_t channels = plugin.numOutputs();
        if (!inputPath.empty() && plugin.numInputs() == 0)
            throw std::runtime_error(pluginPath + " has no audio inputs for " + inputPath);
        const double frames = std::round(settings.seconds * settings.sampleRate);
        if (frames * channels * 4 > static_cast<double>(qx::host::WavWriter::kMaxDataBytes))
            throw std::runtime_error("WAV file would be larger than 4 GB");
        qx::host::X11EditorWindow editor;
        if (!editorPng.empty())
        {
            std::string error;
            if (!editor.open(plugin.effect(), "", error))
                throw std::runtime_error("editor: " + error);
        }
        // Written as it renders; a render that fails leaves no file behind.
        try
        {
            qx::host::WavWriter wav(outPath, channels, settings.sampleRate);
            const double idleEvery = settings.sampleRate / 30.0;
            double sinceIdle = 0.0;
            qx::host::RenderBlocks(plugin, events, settings, [&](const float* const* out, int32_t, int32_t n) {
                wav.write(out, n);
                sinceIdle += n;
                if (editor.isOpen() && sinceIdle >= idleEvery)
                {
                    sinceIdle = 0.0;
                    editor.idle();
                }
            });
            wav.finish();
        }
        catch (...)
        {
            std::remove(outPath.c_str());
            throw;
        }
        if (editor.isOpen())
        {
            editor.idle();
            qx::host::PanelImage image;
            std::string error;
            if (!editor.capture(image))
                throw std::runtime_error("editor: cannot read the window's pixels");
            const qx::platform::PixelSurface surface{image.pixels.data(), image.width, image.height,
                                                     image.width};
            if (!qx::png::WritePng(editorPng, surface, &error))
                throw std::runtime_error("editor: " + error);
            editor.close();
        }
        if (!midiLog.empty())
            writeMidiLog(midiLog, plugin.midiFromPlugin);
        const std::string name = plugin.effectName();
        plugin.unload();
        std::cout << "qx_host: " << (name.empty() ? pluginPath : name) << ": " << channels << " channels, "
                  << settings.seconds << " s at " << settings.sampleRate << " Hz -> " << outPath << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "qx_host: " << e.what() << "\n";
        return 1;
    }
}
