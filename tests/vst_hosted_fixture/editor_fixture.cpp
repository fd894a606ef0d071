// Hosted plug-ins for the panel tests, one source built three ways
// (QX_EDITOR_MODE): 0 has no editor, 1 opens an editor of its own, 2 says
// it has one but its effEditOpen answers 0 and makes nothing. All three:
// unique id "QxE<mode>", no inputs, one output playing a 440 Hz sine whose
// amplitude is parameter 0 "Level" (0.5 at start), parameter 1 "Note" set
// to note / 127 by each note-on (told to the host with audioMasterAutomate
// from the processing thread), one program.
//
// The editor (mode 1) is a 200 x 120 window of its own display connection,
// made inside the window effEditOpen names and filled with 0x3060C0; a
// click in it sets "Note" to 1 and tells the host from the GUI thread
// (effEditIdle reads its events). When QX_HOSTED_EDITOR_LOG names a file,
// "open", "idle" (once), "note" and "close parent=alive|gone" lines are appended:
// whether the parent window still existed when the editor was closed.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

#include "qx_vst/platform/vst2/vst2_abi.h"

#ifndef QX_EDITOR_MODE
#define QX_EDITOR_MODE 1
#endif

using namespace qx::vst2;

namespace {

constexpr int kWidth = 200, kHeight = 120;
constexpr unsigned long kFace = 0x3060C0;

struct Fixture
{
    AEffect effect{};
    audioMasterCallback host = nullptr;
    std::atomic<float> level{0.5f};
    std::atomic<float> note{0.0f};
    double phase = 0.0;
    float rate = 44100.0f;
    Display* display = nullptr;
    ::Window window = 0;
    ::Window parent = 0;
    bool idleLogged = false;
    ERect rect{0, 0, kHeight, kWidth};
};

Fixture* of(AEffect* e) { return static_cast<Fixture*>(e->object); }

void log(const char* line)
{
    if (const char* path = std::getenv("QX_HOSTED_EDITOR_LOG"))
        if (FILE* f = std::fopen(path, "a"))
        {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
}

int errors = 0;
int CountError(Display*, XErrorEvent*)
{
    ++errors;
    return 0;
}

bool windowExists(Display* d, ::Window w)
{
    errors = 0;
    XErrorHandler previous = XSetErrorHandler(&CountError);
    XWindowAttributes a{};
    const Status ok = XGetWindowAttributes(d, w, &a);
    XSync(d, False);
    XSetErrorHandler(previous);
    return ok != 0 && errors == 0;
}

void copyText(void* ptr, const char* text, size_t room)
{
    std::snprintf(static_cast<char*>(ptr), room, "%s", text);
}

bool openEditor(Fixture* f, void* ptr)
{
    f->parent = (::Window) reinterpret_cast<uintptr_t>(ptr);
    f->display = XOpenDisplay(nullptr);
    if (!f->display || !f->parent)
        return false;
    f->window = XCreateSimpleWindow(f->display, f->parent, 0, 0, kWidth, kHeight, 0, 0, kFace);
    XSelectInput(f->display, f->window, ButtonPressMask | ExposureMask);
    XMapWindow(f->display, f->window);
    XSync(f->display, False);
    log("open");
    return true;
}

void closeEditor(Fixture* f)
{
    if (!f->display)
        return;
    log(windowExists(f->display, f->parent) ? "close parent=alive" : "close parent=gone");
    errors = 0;
    XErrorHandler previous = XSetErrorHandler(&CountError);
    XDestroyWindow(f->display, f->window);
    XSync(f->display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(f->display);
    f->display = nullptr;
    f->window = 0;
}

void idleEditor(Fixture* f)
{
    if (!f->display)
        return;
    if (!f->idleLogged)
    {
        f->idleLogged = true;
        log("idle");
    }
    while (XPending(f->display) > 0)
    {
        XEvent ev;
        XNextEvent(f->display, &ev);
        if (ev.type == ButtonPress)
        {
            f->note.store(1.0f);
            f->host(&f->effect, audioMasterAutomate, 1, 0, nullptr, 1.0f);
        }
    }
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt)
{
    Fixture* f = of(e);
    switch (opcode)
    {
    case effClose:
        closeEditor(f);
        delete f;
        return 1;
    case effSetSampleRate: f->rate = opt > 0.0f ? opt : 44100.0f; return 0;
    case effGetProgramName:
    case effGetProgramNameIndexed: copyText(ptr, "Only", 25); return 1;
    case effGetParamName: copyText(ptr, index == 0 ? "Level" : "Note", 9); return 0;
    case effGetParamDisplay:
        if (index == 0 || index == 1)
            std::snprintf(static_cast<char*>(ptr), 9, "%.3f", index == 0 ? f->level.load() : f->note.load());
        return 0;
    case effCanBeAutomated: return 1;
    case effEditGetRect:
        if (QX_EDITOR_MODE == 0 || !ptr)
            return 0;
        *static_cast<ERect**>(ptr) = &f->rect;
        return 1;
    case effEditOpen:
        if (QX_EDITOR_MODE != 1)
            return 0;
        return openEditor(f, ptr) ? 1 : 0;
    case effEditClose: closeEditor(f); return 0;
    case effEditIdle: idleEditor(f); return 0;
    case effProcessEvents:
    {
        auto* events = static_cast<VstEvents*>(ptr);
        const VstEvent* const* slots = events ? &events->events[0] : nullptr; // longer than declared
        for (VstInt32 i = 0; events && i < events->numEvents; ++i)
        {
            const VstEvent* ev = slots[i];
            if (!ev || ev->type != kVstMidiType)
                continue;
            const auto* m = reinterpret_cast<const VstMidiEvent*>(ev);
            if ((m->midiData[0] & 0xF0) == 0x90 && m->midiData[2] != 0)
            {
                const float value = (float)(m->midiData[1] & 0x7F) / 127.0f;
                f->note.store(value);
                f->host(e, audioMasterAutomate, 1, 0, nullptr, value);
                log("note");
            }
        }
        return 1;
    }
    case effGetVstVersion: return 2400;
    case effGetEffectName: copyText(ptr, "Panel Fixture", 32); return 1;
    case effCanDo: return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
    default: return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float value)
{
    if (index == 0)
        of(e)->level.store(value);
    else if (index == 1)
        of(e)->note.store(value);
}

float getParameter(AEffect* e, VstInt32 index)
{
    return index == 0 ? of(e)->level.load() : index == 1 ? of(e)->note.load() : 0.0f;
}

void processReplacing(AEffect* e, float**, float** outputs, VstInt32 frames)
{
    Fixture* f = of(e);
    const float level = f->level.load();
    const double step = 2.0 * M_PI * 440.0 / f->rate;
    for (VstInt32 i = 0; i < frames; ++i)
    {
        outputs[0][i] = level * (float)std::sin(f->phase);
        f->phase += step;
        if (f->phase > 2.0 * M_PI)
            f->phase -= 2.0 * M_PI;
    }
}

void process(AEffect*, float**, float**, VstInt32) {}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* f = new Fixture();
    f->host = host;
    AEffect& e = f->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.process = process;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 1;
    e.numParams = 2;
    e.numInputs = 0;
    e.numOutputs = 1;
    e.flags = effFlagsCanReplacing | (QX_EDITOR_MODE != 0 ? effFlagsHasEditor : 0);
    e.object = f;
    e.uniqueID = fourCC('Q', 'x', 'E', (char)('0' + QX_EDITOR_MODE));
    e.version = 1;
    e.processReplacing = processReplacing;
    return &e;
}
