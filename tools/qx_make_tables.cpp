// Writes the source of the tables the library carries (built_tables.h): the
// oscillators' wave tables and the VCA's "db Curve", as their bit patterns.
// Run by the build: qx_make_tables OUT.cpp
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qx_vst/modules/synth/table_maths.h"

namespace {

void Words(std::string& out, const std::vector<float>& values)
{
    char b[16];
    for (size_t i = 0; i < values.size(); ++i)
    {
        uint32_t w;
        std::memcpy(&w, &values[i], 4);
        std::snprintf(b, sizeof b, "0x%08Xu,", w);
        out += b;
        out += (i % 8 == 7) ? '\n' : ' ';
    }
    out += '\n';
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qx_make_tables OUT.cpp\n");
        return 2;
    }
    struct Wave
    {
        int32_t code;
        bool smoothing;
    };
    // Sine, cosine, saw and triangle, each plain and smoothed.
    const Wave waves[] = {{0, false}, {0, true}, {1, false}, {1, true},
                          {2, false}, {2, true}, {5, false}, {5, true}};
    std::string index, words;
    int32_t first = 0;
    for (const Wave& w : waves)
    {
        const std::vector<std::vector<float>> records = qx::table_maths::WaveRecords(w.code, w.smoothing);
        index += "    {" + std::to_string(w.code) + ", " + (w.smoothing ? "true" : "false") + ", " +
                 std::to_string(first) + ", " + std::to_string(records.size()) + "},\n";
        for (const std::vector<float>& r : records)
            Words(words, r);
        first += (int32_t)records.size();
    }
    std::string curve;
    Words(curve, qx::table_maths::DecibelCurve());
    const std::string text = "// Written by tools/qx_make_tables.cpp; do not edit.\n"
                             "#include \"qx_vst/modules/synth/built_tables.h\"\n\n"
                             "namespace qx::built_tables {\n\n"
                             "const Wave kWaves[] = {\n" +
                             index + "};\nconst size_t kWaveCount = sizeof kWaves / sizeof kWaves[0];\n\n" +
                             "const uint32_t kWaveWords[] = {\n" + words + "};\n\n" +
                             "const uint32_t kDecibelCurve[] = {\n" + curve + "};\n\n" +
                             "} // namespace qx::built_tables\n";
    FILE* f = std::fopen(argv[1], "wb");
    bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f)
        written = std::fclose(f) == 0 && written;
    if (!written)
    {
        std::fprintf(stderr, "qx_make_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
