#pragma once
// A host's audio thread for the editor tests: a packed plug-in rendered block
// by block at about real time while the test drives its editor on the GUI
// thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "qx_vst/platform/vst2/vst2_abi.h"
#include "tools/qx_host_core.h"

namespace qx::test {

using host::HostedPlugin;
using host::RenderBlocks;
using host::RenderSettings;

constexpr double kAudioRate = 44100.0;
constexpr int32_t kAudioBlock = 256;
constexpr int64_t kMaxAudioBlocks = 8000; // 46 s of audio at most

// The host's audio thread: processReplacing block after block at about the
// real-time pace, each block's RMS per output kept by its index (and the
// first output's samples), and setParameter called between blocks when
// asked (as automation playback does). Stopping lets the rest of the render
// run unpaced.
class AudioThread
{
public:
    explicit AudioThread(HostedPlugin& plugin) : plugin_(plugin)
    {
        rms_[0].assign((size_t)kMaxAudioBlocks, 0.0f);
        rms_[1].assign((size_t)kMaxAudioBlocks, 0.0f);
        samples_.assign((size_t)(kMaxAudioBlocks * kAudioBlock), 0.0f);
        thread_ = std::thread([this] {
            RenderBlocks(
                plugin_, {},
                RenderSettings{kAudioRate, kAudioBlock, (double)(kMaxAudioBlocks * kAudioBlock) / kAudioRate},
                [this](const float* const* out, int32_t count, int32_t n) { onBlock(out, count, n); });
        });
    }
    ~AudioThread()
    {
        stop_.store(true);
        thread_.join();
    }
    int64_t blocks() const { return done_.load(std::memory_order_acquire); }
    // Blocks [from, to) of output c, RMS over the blocks.
    float rms(int c, int64_t from, int64_t to) const
    {
        double sum = 0;
        for (int64_t b = from; b < to; ++b)
            sum += (double)rms_[c][(size_t)b] * rms_[c][(size_t)b];
        return to > from ? (float)std::sqrt(sum / (double)(to - from)) : 0.0f;
    }
    float blockRms(int c, int64_t b) const { return rms_[c][(size_t)b]; }
    // The first output's samples of blocks [from, to).
    std::vector<float> samples(int64_t from, int64_t to) const
    {
        return {samples_.begin() + (std::ptrdiff_t)(from * kAudioBlock),
                samples_.begin() + (std::ptrdiff_t)(to * kAudioBlock)};
    }
    // Waits until `n` more blocks than now were rendered; the index reached.
    int64_t waitBlocks(int64_t n) const
    {
        const int64_t until = blocks() + n;
        while (blocks() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return until;
    }
    // setParameter (index, value) before the next block, on this thread.
    void setParameterSoon(int32_t index, float value)
    {
        pendingValue_.store(value);
        pendingIndex_.store(index, std::memory_order_release);
        while (pendingIndex_.load(std::memory_order_acquire) >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void onBlock(const float* const* out, int32_t count, int32_t n)
    {
        const int64_t b = done_.load(std::memory_order_relaxed);
        for (int c = 0; c < 2 && c < count; ++c)
        {
            double sum = 0;
            for (int32_t i = 0; i < n; ++i)
                sum += (double)out[c][i] * out[c][i];
            rms_[c][(size_t)b] = n ? (float)std::sqrt(sum / n) : 0.0f;
        }
        if (count > 0)
            std::copy(out[0], out[0] + n, samples_.begin() + (std::ptrdiff_t)(b * kAudioBlock));
        done_.store(b + 1, std::memory_order_release);
        if (const int32_t index = pendingIndex_.load(std::memory_order_acquire); index >= 0)
        {
            vst2::AEffect* e = plugin_.effect();
            e->setParameter(e, index, pendingValue_.load());
            pendingIndex_.store(-1, std::memory_order_release);
        }
        if (!stop_.load())
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
    }

    HostedPlugin& plugin_;
    std::vector<float> rms_[2];
    std::vector<float> samples_;
    std::atomic<int64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> pendingIndex_{-1};
    std::atomic<float> pendingValue_{0.0f};
    std::thread thread_;
};

} // namespace qx::test
