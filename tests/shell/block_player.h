#pragma once
// A packed plug-in played through its entry in host blocks whose sizes change
// per call, with note events at given samples, counting the audio thread's
// allocations; renders compared bit for bit against a reference made with an
// engine switch set in the environment while the graph is built.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/shell_rig.h"
#include "support/environment_shim.h"
#include "support/counting_allocator.h"
#include "tools/qx_host_core.h"

namespace qx::test {

constexpr double kBlockPlayerRate = 44100.0;

struct NoteAt
{
    int64_t sample;
    uint8_t status, key, velocity;
};

struct Played
{
    std::vector<float> left;
    std::vector<float> clean; // the second output, where there is one
    long allocations = -1;
};

// Plays `notes` in host blocks of the sizes `blocks` names in turn (the
// largest announced as the block size), `input` on every audio input; with
// `reference` (an environment variable's name) set while the graph is made.
inline Played Play(const std::string& path, const char* reference, const std::vector<NoteAt>& notes,
                   const std::vector<int32_t>& blocks, int64_t total,
                   const std::vector<float>* input = nullptr)
{
    Played played;
    host::HostedPlugin host;
    host.sampleRate = kBlockPlayerRate;
    EXPECT_TRUE(host.load(path)) << host.error();
    if (!host.effect())
        return played;
    int32_t largest = 1;
    for (int32_t b : blocks)
        largest = std::max(largest, b);
    // Every block's events and buffers made before the audio starts.
    std::vector<int32_t> sizes;
    std::vector<HostEvents> events;
    for (int64_t at = 0; at < total;)
    {
        const int32_t n = (int32_t)std::min<int64_t>(blocks[sizes.size() % blocks.size()], total - at);
        HostEvents e;
        for (const NoteAt& note : notes)
            if (note.sample >= at && note.sample < at + n)
                e.note((int32_t)(note.sample - at), note.status, note.key, note.velocity);
        events.push_back(std::move(e));
        sizes.push_back(n);
        at += n;
    }
    std::vector<qx::vst2::VstEvents*> lists;
    for (HostEvents& e : events)
        lists.push_back(e.records.empty() ? nullptr : e.get());
    const int32_t ins = host.numInputs(), outs = host.numOutputs();
    std::vector<std::vector<float>> in((size_t)std::max(ins, 1), std::vector<float>((size_t)largest));
    std::vector<std::vector<float>> out((size_t)std::max(outs, 1), std::vector<float>((size_t)largest));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in)
        inPtr.push_back(c.data());
    for (auto& c : out)
        outPtr.push_back(c.data());
    played.left.reserve((size_t)total);
    if (outs > 1)
        played.clean.reserve((size_t)total);

    if (reference)
        qx::test::SetEnv(reference, "1");
    host.dispatch(qx::vst2::effSetSampleRate, 0, 0, nullptr, (float)kBlockPlayerRate);
    host.dispatch(qx::vst2::effSetBlockSize, 0, largest);
    host.dispatch(qx::vst2::effMainsChanged, 0, 1);
    if (reference)
        qx::test::UnsetEnv(reference);
    host.dispatch(qx::vst2::effStartProcess);
    qx::vst2::AEffect* e = host.effect();
    {
        ThreadAllocationCounter counter;
        int64_t at = 0;
        for (size_t b = 0; b < sizes.size(); ++b)
        {
            const int32_t n = sizes[b];
            for (auto& c : in)
                for (int32_t i = 0; i < n; ++i)
                    c[(size_t)i] = input ? (*input)[(size_t)(at + i)] : 0.0f;
            if (lists[b])
                e->dispatcher(e, qx::vst2::effProcessEvents, 0, 0, lists[b], 0.0f);
            e->processReplacing(e, inPtr.data(), outPtr.data(), n);
            played.left.insert(played.left.end(), out[0].begin(), out[0].begin() + n);
            if (outs > 1)
                played.clean.insert(played.clean.end(), out[1].begin(), out[1].begin() + n);
            at += n;
        }
        played.allocations = counter.count();
    }
    host.dispatch(qx::vst2::effStopProcess);
    host.dispatch(qx::vst2::effMainsChanged, 0, 0);
    return played;
}

inline float Peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    return std::min(a.size(), b.size());
}

} // namespace qx::test
