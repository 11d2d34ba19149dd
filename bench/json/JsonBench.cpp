// Reads and writes three request texts with json::Deserialize / json::Serialize and, as the
// baseline, with nlohmann::json; prints the time ratio of ours to the baseline for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/Json.h"

namespace {

// The smallest text, about 100 bytes: a one-level request with a nested data object.
std::string SmallRequest() {
    return R"({"type":"request","id":"17","api":"screader.genEMVCAPMode1","data":{"reader":"R1","pin":"1234"}})";
}

// About 64 KiB: a configuration update with many fields of every kind.
std::string ConfigUpdateRequest() {
    std::string fields;
    // Appends fields until the text is within 200 bytes of 64 KiB, cycling four kinds by i % 4:
    // escaped strings, integers, booleans and mixed arrays that hold an object; the closing
    // wrapper brings the total near 64 KiB.
    for (int i = 0; fields.size() < 64 * 1024 - 200; ++i) {
        const std::string n = std::to_string(i);
        if (!fields.empty()) {
            fields += ',';
        }
        switch (i % 4) {
            case 0: fields += "\"field" + n + "\":\"value number " + n + " with \\\"quotes\\\" and \\u00e9\""; break;
            case 1: fields += "\"count" + n + "\":" + std::to_string(i * 37); break;
            // Flags are true for i = 2, 10, 18 and so on (i % 8 == 2) and false for i = 6, 14, 22,
            // so half of them are true.
            case 2: fields += "\"flag" + n + "\":" + (i % 8 == 2 ? "true" : "false"); break;
            default: fields += "\"list" + n + "\":[1,2.5,\"x\",null,{\"k\":" + n + "}]"; break;
        }
    }
    return R"({"type":"request","id":"3","api":"config.update","data":{"fields":{)" + fields + "}}}";
}

// About 1 MiB: an array of small objects.
std::string LargeArrayRequest() {
    std::string text = "[";
    // Each element is about 50 bytes; elements are added until the text is within 100 bytes of 1
    // MiB.
    for (int i = 0; text.size() < 1024 * 1024 - 100; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
                R"(","ok":true,"ratio":0.25})";
    }
    return text + "]";
}

// Built once on first use and kept for the whole run, so registration and PrintRatios see the same
// names and bodies.
const std::vector<std::pair<std::string, std::string>>& Texts() {
    static const std::vector<std::pair<std::string, std::string>> texts = {
        {"small_100B", SmallRequest()},
        {"config_64KiB", ConfigUpdateRequest()},
        {"array_1MiB", LargeArrayRequest()},
    };
    return texts;
}

void ParseOurs(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        json::Value v = json::Deserialize(text);
        benchmark::DoNotOptimize(v);
    }
    // Reporting bytes lets the console show throughput for the parse runs.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseBaseline(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SerializeOurs(benchmark::State& state, const std::string& text) {
    // Parsed once outside the loop, so only serialisation is timed; the baseline does the same
    // with its own value.
    const json::Value v = json::Deserialize(text);
    for (auto _ : state) {
        std::string out = json::Serialize(v);
        benchmark::DoNotOptimize(out);
    }
}

void SerializeBaseline(benchmark::State& state, const std::string& text) {
    const nlohmann::json v = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
}

// Console output plus the real time of every run, keyed by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps each run's adjusted real time by name; a name reported more than once keeps its last
    // time.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios() const {
        std::printf("\nratio ours/baseline (below 1 means faster than the baseline)\n");
        for (const auto& text : Texts()) {
            for (const char* op : {"parse", "serialize"}) {
                // Pairs are looked up by the names registered in main; a pair with either side
                // missing, as when a filter left one out, is skipped.
                const auto ours = mTimes.find(std::string(op) + "/ours/" + text.first);
                const auto base = mTimes.find(std::string(op) + "/baseline/" + text.first);
                if (ours != mTimes.end() && base != mTimes.end()) {
                    std::printf("%-10s %-14s %.3f\n", op, text.first.c_str(), ours->second / base->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> mTimes;
};

}  // namespace

// Registration comes before Initialize, which parses the command-line flags, such as a filter that
// picks among the registered benchmarks.
int main(int argc, char** argv) {
    for (const auto& text : Texts()) {
        const std::string& body = text.second;
        benchmark::RegisterBenchmark(("parse/ours/" + text.first).c_str(), ParseOurs, body);
        benchmark::RegisterBenchmark(("parse/baseline/" + text.first).c_str(), ParseBaseline, body);
        benchmark::RegisterBenchmark(("serialize/ours/" + text.first).c_str(), SerializeOurs, body);
        benchmark::RegisterBenchmark(("serialize/baseline/" + text.first).c_str(), SerializeBaseline, body);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter prints the usual console table and collects the times that PrintRatios reads
    // afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
