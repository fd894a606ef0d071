// The patch manager's parameter XML: written and read back, every value of
// every program and voice comes back exactly; bad texts change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_dsp_parameters_rig.h"

using namespace qx;
using namespace qx::test;

namespace {

// The plan for one parameter, used to build equal sets in two rigs. A hostIndex of -1 marks a
// parameter without a host index.
struct Param
{
    int32_t persistenceId;
    int32_t handle;
    int32_t patches;
    int32_t voices;
    int32_t hostIndex;
};

// One of every kind: programs, a polyphonic one, one ignoring programs.
const Param kParams[] = {
    {PID_FLOAT, 100, 128, 1, 0},  {PID_INT, 101, 128, 1, 3}, {PID_TEXT, 102, 16, 1, -1},
    {PID_BOOL, 103, 128, 1, 1},   {PID_BLOB, 104, 8, 1, -1}, {PID_ENUM, 105, 128, 1, 2},
    {PID_FLOAT, 106, 4, 128, -1}, {PID_FLOAT, 107, 1, 1, 4},
};

// Fills out in the order of kParams, so index i names the same parameter in the table and in both
// rigs.
void makeAll(Rig& rig, std::vector<dsp_patch_parameter_base*>& out)
{
    for (const Param& p : kParams)
    {
        dsp_patch_parameter_base* d = rig.make(p.persistenceId, p.handle, p.patches, p.voices);
        d->hostParameterIndex = p.hostIndex;
        out.push_back(d);
    }
}

// A distinct value for every cell, chosen so that six digits would lose it.
std::vector<uint8_t> cellValue(int32_t persistenceId, int32_t voice, int32_t patch)
{
    std::vector<uint8_t> bytes;
    auto word = [&](const void* p) { bytes.assign((const uint8_t*)p, (const uint8_t*)p + 4); };
    // Unique while there are fewer than 1000 patches: voice 3, patch 2 gives 3002. The largest
    // parameter here has 128 patches.
    const int32_t n = voice * 1000 + patch;
    switch (persistenceId)
    {
    case PID_FLOAT:
    {
        // Neighbouring cells differ by 1e-7: 0.1234567 and 0.1234568 would both print as 0.123457,
        // so only the stored bytes can tell them apart.
        const float f = 0.1234567f + (float)n * 1.0e-7f;
        word(&f);
        break;
    }
    case PID_INT:
    case PID_ENUM:
    {
        // Negative values exercise the sign as well: n = 3 gives -23757.
        const int32_t i = -n * 7919;
        word(&i);
        break;
    }
    // A bool occupies one byte in its store, not four.
    case PID_BOOL: bytes = {(uint8_t)(n & 1)}; break;
    case PID_TEXT:
    {
        // A zero unit and markup among the stored bytes.
        const std::u16string t =
            u"<a & \"b\">" + std::u16string(1, u'\0') + u"\u00e9" + std::u16string((size_t)(n % 5), u'x');
        // Copies the whole string by its length, two bytes per unit, so the zero unit inside does
        // not cut it short. The tail of 0 to 4 letters makes the sizes differ between programs.
        bytes.assign((const uint8_t*)t.data(), (const uint8_t*)(t.data() + t.size()));
        break;
    }
    case PID_BLOB:
        // Lengths vary with n % 9, and program 0 gets an empty blob, so an entry without bytes has
        // to survive the round trip too.
        for (int32_t i = 0; i < n % 9; ++i)
            bytes.push_back((uint8_t)(i * 37 + n));
        break;
    }
    return bytes;
}

// Returns an empty vector for an entry of size zero without touching its data pointer. Sizes are
// asked per patch because text and blob entries differ in length.
std::vector<uint8_t> stored(const dsp_patch_parameter_base* p, int32_t voice, int32_t patch)
{
    const PatchStorageBase* s = p->store(voice);
    const auto* d = static_cast<const uint8_t*>(s->getData(patch));
    const int32_t size = s->getSize(patch);
    return size > 0 ? std::vector<uint8_t>(d, d + size) : std::vector<uint8_t>();
}

TEST(ParametersXml, ARoundTripKeepsEveryValueOfEveryProgram)
{
    Rig from;
    std::vector<dsp_patch_parameter_base*> a;
    makeAll(from, a);
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t v = 0; v < a[i]->voiceCount(); ++v)
            for (int32_t patch = 0; patch < a[i]->store(v)->getPatchCount(); ++patch)
            {
                const std::vector<uint8_t> b = cellValue(kParams[i].persistenceId, v, patch);
                a[i]->setStoreValue(b.data(), (int32_t)b.size(), patch, v);
            }
    std::string xml;
    from.manager->getParametersXml(xml);

    Rig to;
    std::vector<dsp_patch_parameter_base*> b;
    // The same parameters must exist before reading, because the XML fills in values and does not
    // create parameters.
    makeAll(to, b);
    to.manager->setParametersXml(xml);
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t v = 0; v < a[i]->voiceCount(); ++v)
            for (int32_t patch = 0; patch < a[i]->store(v)->getPatchCount(); ++patch)
                ASSERT_EQ(stored(b[i], v, patch), stored(a[i], v, patch))
                    << "parameter " << kParams[i].handle << " voice " << v << " program " << patch;

    // Written again, the text is the same.
    std::string again;
    to.manager->getParametersXml(again);
    // Comparing the whole text also covers what the byte comparison leaves out, such as handles,
    // host indexes and the order of the parameters.
    EXPECT_EQ(again, xml);
}

TEST(ParametersXml, TheWrittenForm)
{
    Rig rig;
    dsp_patch_parameter_base* p = rig.make(PID_FLOAT, 42, 2, 1);
    p->hostParameterIndex = 5;
    SetFloat(p, 0.25f, 0);
    SetFloat(p, 1.0f, 1);
    dsp_patch_parameter_base* t = rig.make(PID_INT, 43, 1, 1);
    (void)t;
    std::string xml;
    rig.manager->getParametersXml(xml);
    // The raw list has one base64 entry per program, separated by commas, and holds the exact
    // bytes. The val attribute shows only voice 0, program 0, which is why 1.0 from program 1 does
    // not appear in it. The second parameter was never written and comes out as zero, with index
    // -1 for no host index.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<Parameters>\n"
                   "    <Param id=\"42\" index=\"5\" val=\"0.25\">\n"
                   "        <Voice index=\"0\" raw=\"AACAPg==,AACAPw==\"/>\n"
                   "    </Param>\n"
                   "    <Param id=\"43\" index=\"-1\" val=\"0\">\n"
                   "        <Voice index=\"0\" raw=\"AAAAAA==\"/>\n"
                   "    </Param>\n"
                   "</Parameters>\n");
}

TEST(ParametersXml, ReadingMatchesByHandleAndSkipsWhatDoesNotFit)
{
    Rig rig;
    dsp_patch_parameter_base* f = rig.make(PID_FLOAT, 10, 3, 1);
    dsp_patch_parameter_base* i = rig.make(PID_INT, 11, 3, 1);
    // Every program starts at 9, a value that no text below contains, so an entry that was not
    // written is easy to recognise.
    SetFloat(f, 9.0f, 0);
    SetFloat(f, 9.0f, 1);
    SetFloat(f, 9.0f, 2);

    // The value form alone sets voice 0, program 0.
    rig.manager->setParametersXml("<Parameters><Param id=\"10\" val=\"2.5\"/>"
                                  "<Param id=\"99\" val=\"7\"/><Param val=\"8\"/></Parameters>");
    // The same text names handle 99, which does not exist, and a parameter without an id; both are
    // passed over without disturbing this one.
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 0), 2.5f);
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 1), 9.0f);
    EXPECT_EQ(IntAt(i, 0, 0), 0);

    // Texts that do not parse, or hold no list: nothing changes.
    for (const char* bad : {"", "<Parameters><Param id=\"10\" val=\"1\">", "not xml",
                            "<Other><Param id=\"10\" val=\"1\"/></Other>"})
    {
        // Each text with a parameter in it offers 1 for handle 10, so any partial reading would
        // show up as 1 instead of 2.5. The unclosed text shows that nothing is applied before the
        // whole text has parsed.
        rig.manager->setParametersXml(bad);
        EXPECT_FLOAT_EQ(FloatAt(f, 0, 0), 2.5f) << bad;
    }

    // Stored bytes: an entry of the wrong size, a voice or program out of
    // range, is skipped; the rest are taken.
    rig.manager->setParametersXml(
        "<Parameters><Param id=\"10\">"
        "<Voice index=\"0\" raw=\"AAAA,AACAPw==,AAAAQA==,AABAQA==\"/>"
        "<Voice index=\"1\" raw=\"AAAAAA==\"/><Voice raw=\"AAAAAA==\"/>"
        "</Param><Param id=\"11\"><Voice index=\"0\" raw=\",,BQAAAA==\"/></Param></Parameters>");
    // Also covers the voice without an index: had it counted as voice 0, its zero bytes would have
    // replaced 2.5 here.
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 0), 2.5f) << "three bytes for a float";
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 1), 1.0f);
    // Position in the list decides the program, so the short first entry does not shift the
    // others. The fourth entry has no program to go to, as there are only three.
    EXPECT_FLOAT_EQ(FloatAt(f, 0, 2), 2.0f);
    EXPECT_EQ(IntAt(i, 0, 0), 0);
    // Empty entries keep their place in the list as well: after two of them, the third entry
    // reaches program 2.
    EXPECT_EQ(IntAt(i, 0, 2), 5);
}

} // namespace
