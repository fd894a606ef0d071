// The wrapper fuzz target's seeds, whole and cut short at every length, run
// through the target's own entry in the normal (and sanitizer) builds.
#include <gtest/gtest.h>

#include <cstdint>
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
