// The wrapper fuzz target's seeds, whole and cut short at every length, and
// the inputs it once failed on, run through the target's own entry in the
// normal (and sanitizer) builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::pair<std::string, std::vector<uint8_t>>> VstWrapperSeeds();

TEST(VstWrapperFuzzInputs, SeedsAndTheirPrefixesRunClean)
{
    for (const auto& [name, bytes] : VstWrapperSeeds())
    {
        SCOPED_TRACE(name);
        for (size_t n = 0; n <= bytes.size(); ++n)
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), n), 0) << n;
    }
}

TEST(VstWrapperFuzzInputs, InputsTheFuzzerFoundRunClean)
{
    // A plug-in sending lists longer than the two slots the record declares.
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QX_FUZZ_REGRESSIONS) / "fuzz_vst_wrapper"))
    {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++seen;
    }
    EXPECT_GE(seen, 1);
}
