#pragma once

// The part of Google Benchmark's interface the bring-up benchmark uses, for the Windows
// build (Debian ships Google Benchmark for Linux only). Runs each registered benchmark
// for its fixed number of iterations with manually timed iterations, and prints the
// mean iteration time and the counters as Google Benchmark's console report does.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State
{
public:
    explicit State(int64_t iterations) : max(iterations) {}

    // Marked unused, as Google Benchmark's is: the loop variable is never read.
    struct __attribute__((unused)) Value
    {
    };

    struct Iterator
    {
        State *state;
        int64_t left;
        bool operator!=(const Iterator &) const { return left > 0 && !state->failed; }
        void operator++()
        {
            --left;
            ++state->done;
        }
        Value operator*() const { return {}; }
    };
    Iterator begin() { return Iterator{this, max}; }
    Iterator end() { return Iterator{this, 0}; }

    void SkipWithError(const char *message)
    {
        failed = true;
        error = message ? message : "";
    }
    void SetIterationTime(double seconds) { manualSeconds += seconds; }
    int64_t iterations() const { return done; }

    std::map<std::string, double> counters;
    bool failed = false;
    std::string error;
    double manualSeconds = 0;

private:
    int64_t max;
    int64_t done = 0;
};

namespace internal {

struct Benchmark
{
    const char *name;
    void (*fn)(State &);
    int64_t iterations = 1;
    TimeUnit unit = kNanosecond;

    Benchmark *UseManualTime() { return this; }
    Benchmark *Iterations(int64_t n)
    {
        iterations = n;
        return this;
    }
    Benchmark *Unit(TimeUnit u)
    {
        unit = u;
        return this;
    }
};

inline std::vector<Benchmark *> &registry()
{
    static std::vector<Benchmark *> all;
    return all;
}

inline Benchmark *add(const char *name, void (*fn)(State &))
{
    auto *b = new Benchmark{name, fn};
    registry().push_back(b);
    return b;
}

} // namespace internal

inline void Initialize(int *, char **) {}
inline void Shutdown() {}

inline void RunSpecifiedBenchmarks()
{
    static const char *const units[] = {"ns", "us", "ms", "s"};
    static const double scale[] = {1e9, 1e6, 1e3, 1};
    for (internal::Benchmark *b : internal::registry()) {
        State state(b->iterations);
        b->fn(state);
        if (state.failed) {
            std::printf("%s/iterations:%lld/manual_time ERROR OCCURRED: '%s'\n", b->name,
                        static_cast<long long>(b->iterations), state.error.c_str());
            continue;
        }
        const double mean =
            state.iterations() ? state.manualSeconds / double(state.iterations()) : 0;
        std::printf("%s/iterations:%lld/manual_time %.1f %s %lld", b->name,
                    static_cast<long long>(b->iterations), mean * scale[b->unit], units[b->unit],
                    static_cast<long long>(state.iterations()));
        for (const auto &counter : state.counters)
            std::printf(" %s=%g", counter.first.c_str(), counter.second);
        std::printf("\n");
        std::fflush(stdout);
    }
}

} // namespace benchmark

#define VK620_BENCHMARK_CONCAT2(a, b) a##b
#define VK620_BENCHMARK_CONCAT(a, b) VK620_BENCHMARK_CONCAT2(a, b)
#define BENCHMARK(fn)                                                                              \
    static ::benchmark::internal::Benchmark *VK620_BENCHMARK_CONCAT(vk620_benchmark_, __LINE__) =  \
        ::benchmark::internal::add(#fn, fn)
