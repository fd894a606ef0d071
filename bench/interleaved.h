#pragma once
// Times several pieces of work in one run, interleaved: each round times every
// side once, starting from a different side each round, so a busy moment of a
// shared machine falls on all sides alike. A timing is at least `minSeconds`
// of work (a side's unit repeated as often as needed); ratios are taken within
// a round and reported as their median and spread. Timings are wall time, or
// on request the process's processor time, which leaves out the time another
// process held the CPU (short timings on a loaded machine).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qx::bench {

struct Side
{
    std::string name;
    // Untimed, before each timing, with the number of units about to run.
    std::function<void(int units)> prepare;
    // One unit of work (unit numbers count from 0 within a timing).
    std::function<void(int unit)> run;
};

struct Spread
{
    double median = 0, min = 0, max = 0, q1 = 0, q3 = 0;
};

inline Spread Summarise(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double x = q * (double)(v.size() - 1);
        const size_t i = (size_t)x;
        const double f = x - (double)i;
        return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * f : v[i];
    };
    s.median = at(0.5);
    s.min = v.front();
    s.max = v.back();
    s.q1 = at(0.25);
    s.q3 = at(0.75);
    return s;
}

enum class Clock
{
    Wall,
    Processor, // std::clock: every thread of the process, in microseconds
};

class Interleaved
{
public:
    // seconds[side][round]: seconds per unit.
    std::vector<std::vector<double>> seconds;
    std::vector<int> units; // per side, per timing

    Interleaved(std::vector<Side> sides, int rounds = 9, double minSeconds = 0.05, Clock clock = Clock::Wall)
        : sides_(std::move(sides)), clock_(clock)
    {
        const size_t n = sides_.size();
        seconds.assign(n, {});
        units.assign(n, 1);
        for (size_t k = 0; k < n; ++k) // also warms each side up
            units[k] = Calibrate(sides_[k], minSeconds);
        for (int r = 0; r < rounds; ++r)
            for (size_t j = 0; j < n; ++j)
            {
                const size_t k = (j + (size_t)r) % n;
                seconds[k].push_back(Time(sides_[k], units[k]) / units[k]);
            }
    }

    Spread SecondsOf(size_t side) const { return Summarise(seconds[side]); }
    // a / b within each round.
    Spread Ratio(size_t a, size_t b) const
    {
        std::vector<double> r;
        for (size_t i = 0; i < seconds[a].size() && i < seconds[b].size(); ++i)
            r.push_back(seconds[a][i] / seconds[b][i]);
        return Summarise(r);
    }
    const std::string& name(size_t side) const { return sides_[side].name; }

    // "median 1.234 (IQR 1.2..1.25, range 1.1..1.3, 9 pairs)", values scaled.
    std::string Describe(const Spread& s, double scale = 1.0, const char* fmt = "%.3f") const
    {
        auto f = [&](double v) {
            char b[64];
            std::snprintf(b, sizeof b, fmt, v * scale);
            return std::string(b);
        };
        return "median " + f(s.median) + " (IQR " + f(s.q1) + ".." + f(s.q3) + ", range " + f(s.min) + ".." +
               f(s.max) + ", " + std::to_string(seconds.empty() ? 0 : seconds[0].size()) + " rounds)";
    }

private:
    std::vector<Side> sides_;
    Clock clock_;

    double Time(Side& side, int count) const
    {
        if (side.prepare)
            side.prepare(count);
        if (clock_ == Clock::Processor)
        {
            const std::clock_t start = std::clock();
            for (int i = 0; i < count; ++i)
                side.run(i);
            return (double)(std::clock() - start) / CLOCKS_PER_SEC;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            side.run(i);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Units that make one timing last at least minSeconds.
    int Calibrate(Side& side, double minSeconds) const
    {
        int count = 1;
        for (;;)
        {
            const double t = Time(side, count);
            if (t >= minSeconds)
                return count;
            const double want = t > 0 ? std::ceil(count * minSeconds * 1.1 / t) : count * 100.0;
            count = (int)std::min(want, count * 100.0);
        }
    }
};

} // namespace qx::bench
