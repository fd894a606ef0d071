// Built-in types described from one DSP instance (the pins come from the
// class's pin list). Document factory null here: a plain CUG, unless a document
// layer installs its own (before or after these register).
#include "qx_vst/engine/host_io/ug_vst_in.h"
#include "qx_vst/engine/host_io/ug_vst_out.h"
#include "qx_vst/registry/catalogue/builtin_factory.h"
#include "qx_vst/registry/module_registry.h"

namespace qx::catalogue {

namespace {
// Describes the DSP-backed modules of the catalogue in one table and hands each row to the
// ModuleRegistry during static initialisation. Every row but "Line" carries a pointer to an
// internalDsp function made for its id. That function asks InternalModules for the real factory
// only when it is called, so a row can be registered before its factory, or without one. Two such
// factories, for the host ports, are registered here as well, and the table's "VST Input" and "VST
// Output" rows reach them by id.
struct InstanceEntry
{
    // Serves as the registry id and, through QX_BUILTIN, as the key for the factory lookup, so it
    // has to match the id given to InternalModules::Register.
    const wchar_t* id;
    // Passed to the registry as a number; no text is looked up here. Some rows hold 0, among them
    // VoiceMonitor, Button and QX Voice Mute.
    int32_t nameId;
    int32_t categoryId;
    // A set of bits in one number: the 0x1E0 of Soundfont Player is 0x100 + 0x80 + 0x40 + 0x20.
    // The code here passes it on without testing it.
    uint32_t flags;
    // There are two ways to end up without a DSP object. "Line" has a null pointer here, while
    // another row has a function that can still return null when InternalModules holds nothing for
    // its id. Code that creates the object has to allow for both.
    DspFactory dsp;
};

// Uses id twice, so the row and its factory lookup cannot drift apart. It must be a wide string
// literal, because its characters are copied into a FixedId template argument at compile time;
// L"VCA" becomes a FixedId<4>, three letters and the terminator. Each id therefore gets its own
// function, even where two ids share a class.
#define QX_BUILTIN(id, nameId, categoryId, flags)                                                            \
    {                                                                                                        \
        id, nameId, categoryId, flags, &internalDsp<id>                                                      \
    }

// Rows are registered from top to bottom. A new module needs a row here and a factory registered
// under the same id. "Line" is written out by hand because the macro would give it a non-null dsp.
// The array has static storage and its ids are literals, so the pointers handed to the registry
// stay valid while the program runs.
const InstanceEntry kInstances[] = {
    // mixing, envelopes, filters, delays
    QX_BUILTIN(L"Voice Combiner", 518, 324, 0x100),
    QX_BUILTIN(L"Float Adder2", 155, 32829, 0x8),
    QX_BUILTIN(L"ADSR", 402, 144, 0x100),
    QX_BUILTIN(L"Clipper", 419, 317, 0x100),
    QX_BUILTIN(L"List Entry", 407, 32828, 0x180),
    QX_BUILTIN(L"Comparator", 498, 303, 0x100),
    QX_BUILTIN(L"X-Mix", 442, 303, 0x100),
    QX_BUILTIN(L"Trigger to MIDI", 484, 292, 0x100),
    QX_BUILTIN(L"QX Default Setter", 151, 32829, 0x100),
    QX_BUILTIN(L"Delay2", 517, 317, 0x100),
    QX_BUILTIN(L"Delay", 417, 32829, 0x100),
    QX_BUILTIN(L"Denormal Detector", 505, 150, 0x100),
    QX_BUILTIN(L"Denormal Cleaner", 504, 150, 0x100),
    QX_BUILTIN(L"Drum Trigger", 414, 32829, 0x160),
    QX_BUILTIN(L"Feedback Delay", 524, 324, 0x100),
    QX_BUILTIN(L"Feedback Delay - MIDI", 526, 324, 0x100),
    QX_BUILTIN(L"1 Pole HP", 501, 301, 0x100),
    QX_BUILTIN(L"1 Pole LP", 458, 301, 0x100),
    QX_BUILTIN(L"All Pass", 467, 301, 0x100),
    QX_BUILTIN(L"Moog Filter", 448, 301, 0x100),
    QX_BUILTIN(L"SV Filter", 412, 144, 0x100),
    QX_BUILTIN(L"Fixed Values", 462, 32828, 0x100),
    QX_BUILTIN(L"Rectifier", 451, 303, 0x100),
    QX_BUILTIN(L"IO Mod", 404, 0, 0x106),
    QX_BUILTIN(L"LED Indicator", 449, 32829, 0x180),
    QX_BUILTIN(L"Peak Meter", 460, 32829, 0x180),
    // logic and arithmetic
    QX_BUILTIN(L"Binary Counter", 482, 325, 0x100),
    QX_BUILTIN(L"Step Counter2", 525, 325, 0x100),
    QX_BUILTIN(L"Step Counter", 493, 32829, 0x100),
    QX_BUILTIN(L"Decade Counter", 483, 32829, 0x100),
    QX_BUILTIN(L"AND Gate", 452, 325, 0x100),
    QX_BUILTIN(L"OR Gate", 453, 325, 0x100),
    QX_BUILTIN(L"XOR Gate", 454, 325, 0x100),
    QX_BUILTIN(L"NAND Gate", 455, 325, 0x100),
    QX_BUILTIN(L"NOR Gate", 357, 325, 0x100),
    QX_BUILTIN(L"NOT Gate", 456, 325, 0x100),
    QX_BUILTIN(L"Shift Register", 485, 325, 0x100),
    QX_BUILTIN(L"Multiply", 506, 312, 0x100),
    QX_BUILTIN(L"Divide", 507, 312, 0x100),
    QX_BUILTIN(L"Subtract", 508, 312, 0x100),
    QX_BUILTIN(L"Ceil", 512, 312, 0x100),
    QX_BUILTIN(L"Floor", 511, 312, 0x100),
    // MIDI and automation
    QX_BUILTIN(L"MIDI Automator Output", 491, 32829, 0x8),
    QX_BUILTIN(L"MIDI Automator", 490, 32829, 0x140),
    QX_BUILTIN(L"Controllers", 431, 292, 0x100),
    QX_BUILTIN(L"MIDI Filter", 492, 292, 0x100),
    QX_BUILTIN(L"KeyBoard", 464, 32828, 0x180),
    QX_BUILTIN(L"MIDI Monitor", 477, 150, 0x180),
    QX_BUILTIN(L"Midi to CV", 409, 292, 0x160),
    QX_BUILTIN(L"Monostable", 489, 325, 0x100),
    // "Level Adj" and "Ring Modulator" share one class, each under its own id.
    QX_BUILTIN(L"Level Adj", 411, 303, 0x100),
    QX_BUILTIN(L"Ring Modulator", 461, 317, 0x100),
    // sources and shapers
    QX_BUILTIN(L"Oscillator", 32819, 32820, 0x100),
    QX_BUILTIN(L"Phase Dist Osc", 32822, 32820, 0x100),
    QX_BUILTIN(L"Pan", 437, 303, 0x100),
    QX_BUILTIN(L"QX Patch Parameter Setter", 146, 32829, 0x100),
    QX_BUILTIN(L"QX Patch Parameter Watcher", 153, 32829, 0x100),
    QX_BUILTIN(L"Peak Follower", 441, 303, 0x100),
    QX_BUILTIN(L"Quantiser", 503, 303, 0x100),
    QX_BUILTIN(L"random", 148, 324, 0x100),
    QX_BUILTIN(L"Sample and Hold", 465, 303, 0x100),
    QX_BUILTIN(L"Scope", 463, 32829, 0x180),
    QX_BUILTIN(L"Slider", 405, 32828, 0x180),
    QX_BUILTIN(L"Switch (1->Many)", 438, 239, 0x100),
    QX_BUILTIN(L"Switch (Many->1)", 439, 239, 0x100),
    QX_BUILTIN(L"OS Command", 510, 324, 0x100),
    QX_BUILTIN(L"1 KHz Tone", 480, 150, 0x100),
    QX_BUILTIN(L"Text Entry", 406, 32828, 0x180),
    QX_BUILTIN(L"VCA", 413, 303, 0x100),
    QX_BUILTIN(L"VoiceMonitor", 0, 32829, 0x8),
    QX_BUILTIN(L"VoiceSplitter", 152, 324, 0x100),
    QX_BUILTIN(L"Voltage To List", 499, 299, 0x100),
    QX_BUILTIN(L"Volt Meter", 500, 32828, 0x180),
    QX_BUILTIN(L"VST Input", 494, 32829, 0x8),
    QX_BUILTIN(L"VST Output", 495, 32829, 0x8),
    QX_BUILTIN(L"WaveShaper", 447, 32829, 0x180),
    QX_BUILTIN(L"WaveShaper2", 476, 303, 0x180),
    // the document wires: no DSP object, no pins
    {L"Line", 32829, 32829, 0x100, nullptr},
    QX_BUILTIN(L"VST Plugin", 440, 32829, 0x188),
    // sequencers, analysers, files; "Step Sequencer" and "Drum Sequencer" share a class
    QX_BUILTIN(L"Step Sequencer", 444, 32829, 0x180),
    QX_BUILTIN(L"8 Stage Env", 450, 32829, 0x100),
    QX_BUILTIN(L"Multistage Env", 496, 32829, 0x180),
    QX_BUILTIN(L"Parametric EQ", 509, 32829, 0x100),
    QX_BUILTIN(L"Freq Analyser", 468, 32828, 0x180),
    QX_BUILTIN(L"MIDI In", 416, 292, 0x100),
    QX_BUILTIN(L"MIDI Out", 430, 292, 0x100),
    QX_BUILTIN(L"MIDI Recorder", 481, 32829, 0x100),
    QX_BUILTIN(L"Monitor", 420, 150, 0x180),
    QX_BUILTIN(L"Switch_obs", 0, 32829, 0x108),
    QX_BUILTIN(L"Switch2_obs", 0, 32829, 0x108),
    QX_BUILTIN(L"Button", 0, 32829, 0x108),
    QX_BUILTIN(L"Soundfont Oscillator", 514, 144, 0x180),
    QX_BUILTIN(L"Plugin", 513, 32829, 0x100),
    QX_BUILTIN(L"Soundfont Player", 486, 144, 0x1E0),
    QX_BUILTIN(L"Drum Sequencer", 446, 32829, 0x180),
    QX_BUILTIN(L"Audio In", 429, 323, 0x108),
    QX_BUILTIN(L"Audio Out", 401, 323, 0x108),
    QX_BUILTIN(L"Wave Player", 522, 323, 0x100),
    QX_BUILTIN(L"Wave Recorder", 523, 323, 0x100),
    // Not a user module: containers put it between voices and shared modules
    // and look it up by id like their other internal modules.
    QX_BUILTIN(L"QX Voice Mute", 0, 32829, 0x8),
};
#undef QX_BUILTIN

// The host ports live in the engine, which registers no factories itself.
const bool portsRegistered =
    InternalModules::Register(L"VST Input", [] { return static_cast<ug_base*>(new ug_vst_in()); }) &&
    InternalModules::Register(L"VST Output", [] { return static_cast<ug_base*>(new ug_vst_out()); });

// The lambda is called on the spot, which lets a loop act as the initialiser of a constant. The
// value is true once the loop has finished and says nothing about single rows.
const bool registered = [] {
    ModuleRegistry& r = ModuleRegistry::instance();
    // The call below takes dsp before flags, the reverse of their order in InstanceEntry, so keep
    // that in mind when changing either.
    for (const InstanceEntry& e : kInstances)
        r.RegisterInstanceModule(e.id, e.nameId, e.categoryId, e.dsp, e.flags);
    return true;
}();
} // namespace

} // namespace qx::catalogue
