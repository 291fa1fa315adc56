// How much the tolerant record decoding adds on top of Qt's JSON parse, for
// the two replies the model fetches most: a status with 200 VMs (each with
// its last activity) and an activity batch of 500 events. The goal is that
// decoding costs no more than the parse itself (ratio at most 2.0).

#include "daemon/ControlRecords.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds one activity event whose fields all vary with i, so no two events in a reply are
// identical. Timestamps step 1,337 ms from a fixed UTC instant. For example, i = 0 gives source
// "user", action "screenshot", ok false and an "error" key, while i = 1 gives "mcp", "run_command"
// and ok true.
QJsonObject sampleEvent(int i, const QString &vm)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000LL + i * 1'337LL, QTimeZone::utc());
    QJsonObject event{
        {"ts", APIDates::formatFractional(when)},
        {"session", QStringLiteral("sess-%1").arg(i % 17)},
        {"pid", 40'000 + i % 50},
        {"source", i % 5 == 0 ? QStringLiteral("user") : QStringLiteral("mcp")},
        {"client", QStringLiteral("claude-code")},
        {"vm", vm},
        {"vm_name", QStringLiteral("Windows 11 #%1").arg(i % 200)},
        {"action", i % 3 == 0 ? QStringLiteral("screenshot") : QStringLiteral("run_command")},
        {"summary", QStringLiteral("Ran “dir C:\\Users” in PowerShell (%1)").arg(i)},
        {"ok", i % 11 != 0},
        {"duration_ms", 120 + i % 900},
    };
    // The condition matches the "ok" field's, so an "error" key appears exactly on failed events:
    // i = 0, 11, 22 and so on.
    if (i % 11 == 0)
        event.insert("error", QStringLiteral("exit status 1"));
    return event;
}

QString vmUuid(int i)
{
    // Pads i to eight hex digits and to four decimal digits, so each index gets its own
    // well-formed braced UUID. For example, i = 26 gives "{0000001a-4f2a-9c1e-0b7d3e5a0026}".
    return QStringLiteral("{%1-4f2a-9c1e-0b7d3e5a%2}").arg(i, 8, 16, QChar(u'0')).arg(i, 4, 10, QChar(u'0'));
}

// Every fourth VM is stopped, with ip "-". Each VM carries a full agent object and a last_activity
// event tied to its own uuid, so decoding walks nested records for all 200 entries.
QByteArray statusReply()
{
    QJsonArray vms;
    for (int i = 0; i < 200; ++i) {
        vms.append(QJsonObject{
            {"uuid", vmUuid(i)},
            {"name", QStringLiteral("Windows 11 #%1").arg(i)},
            {"state", i % 4 == 0 ? QStringLiteral("stopped") : QStringLiteral("running")},
            {"os", QStringLiteral("Windows 11 Pro 23H2")},
            {"os_family", QStringLiteral("windows")},
            {"ip", i % 4 == 0 ? QStringLiteral("-") : QStringLiteral("10.211.55.%1").arg(i % 250)},
            {"tools", QStringLiteral("installed")},
            {"agent",
             QJsonObject{{"agent_control", true},
                         {"paused", false},
                         {"admin_exec", true},
                         {"inside_agent", i % 2 == 0},
                         {"inside_self_manage", false},
                         {"auto_checkpoint", true},
                         {"confirm_destructive", false},
                         {"signin_user", QStringLiteral("admin")},
                         {"has_password", true}}},
            {"last_activity", sampleEvent(i, vmUuid(i))},
        });
    }
    const QJsonObject status{
        {"version", QStringLiteral("1.4.0")},
        {"daemon",
         QJsonObject{{"pid", 4242},
                     {"port", 7865},
                     {"started_at", QStringLiteral("2025-03-01T09:00:00Z")},
                     {"mcp_urls", QJsonArray{QStringLiteral("http://127.0.0.1:7865/mcp")}}}},
        {"parallels", QJsonObject{{"version", QStringLiteral("20.1.0")}, {"edition", QStringLiteral("pro")}, {"sdk", true}}},
        {"policy", QJsonObject{{"manage_all_vms", false}, {"screenshot_max_width", 1280}, {"daemon_port", 7865}}},
        {"vms", vms},
    };
    // Compact output means the byte counts printed by main and used for throughput carry no
    // indentation.
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

QByteArray activityReply()
{
    QJsonArray events;
    for (int i = 0; i < 500; ++i)
        events.append(sampleEvent(i, vmUuid(i % 200)));
    return QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact);
}

// Each iteration's result lives until the next one replaces it, as the
// model keeps the last reply until a new one arrives.
void parseOnly(benchmark::State &state, const QByteArray &bytes)
{
    // The move-assignment below frees the previous iteration's document inside the timed loop, so
    // parsing alone pays the same clean-up cost as parse-and-decode.
    QJsonDocument kept;
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
        kept = std::move(document);
    }
    // Gives the console table a bytes-per-second column computed from the reply size.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

template<class Record>
void parseAndDecode(benchmark::State &state, const QByteArray &bytes)
{
    Decoded<Record> kept;
    for (auto _ : state) {
        auto record = decodeJson<Record>(bytes);
        // An errored run is dropped by the reporter's side-by-side table, so a ratio is never
        // computed from a reply that failed to decode.
        if (!record)
            state.SkipWithError("reply did not decode");
        benchmark::DoNotOptimize(record);
        kept = std::move(record);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// Prints the usual table, then parse and parse-plus-decode of each reply
// side by side with their ratio. A loaded machine only ever slows a run
// down, so the fastest repetition is the fairest figure; the median ratio is
// shown as well.
class SideBySideReporter final : public benchmark::ConsoleReporter {
public:
    // Runs once per benchmark with all its repetitions. It files each repetition's CPU time in
    // microseconds under the name after the slash, such as "status_200", into the parse column or
    // the decode column.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Aggregate rows such as mean and stddev are skipped, so only the 30 individual
            // repetitions feed the minimum and median.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            // GetAdjustedCPUTime is per iteration in run.time_unit. The multiplier turns it into
            // seconds and 1e6 into microseconds: 850 in kMicrosecond gives 850 × 1e-6 × 1e6 = 850.
            const double microseconds = run.GetAdjustedCPUTime() * multiplier(run.time_unit) * 1e6;
            // rfind with position 0 tests for the "parse_only" prefix. Every other name, here
            // "parse_decode", goes to the decode column.
            Row &row = m_rows[name.substr(slash + 1)];
            (name.rfind("parse_only", 0) == 0 ? row.parse : row.decode).push_back(microseconds);
        }
    }

    // Runs after all benchmarks have reported, so every row holds the repetitions of both of its
    // columns.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        char line[160];
        std::snprintf(line, sizeof line, "\n%-14s %12s %22s %13s %14s\n", "reply", "parse (µs)",
                      "parse + decode (µs)", "ratio (min)", "ratio (median)");
        out << line;
        // The map is ordered, so activity_500 prints before status_200.
        for (auto &[reply, row] : m_rows) {
            // Skips a reply whose parse or decode runs all errored, which also keeps minimum and
            // median away from empty vectors.
            if (row.parse.empty() || row.decode.empty())
                continue;
            const double parse = minimum(row.parse);
            const double decode = minimum(row.decode);
            // The min ratio divides the two fastest repetitions. For example, parse 400 µs and
            // decode 700 µs give 1.75, within the 2.0 goal.
            std::snprintf(line, sizeof line, "%-14s %12.1f %22.1f %13.2f %14.2f\n", reply.c_str(), parse, decode,
                          decode / parse, median(row.decode) / median(row.parse));
            out << line;
        }
        out.flush();
    }

private:
    struct Row {
        std::vector<double> parse;
        std::vector<double> decode;
    };

    // Requires a non-empty vector, which the check in Finalize provides.
    static double minimum(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }
    // Takes a copy so sorting leaves the row intact. With an even count, such as 30, it returns
    // element 15, the upper of the two middle values, not their mean.
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    // Returns seconds per unit. The trailing return covers any enumerator the switch does not
    // list.
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1.0;
        }
        return 1e-9;
    }

    std::map<std::string, Row> m_rows;
};

} // namespace

int main(int argc, char **argv)
{
    // Built once, before registration, so every benchmark reads the same bytes.
    static const QByteArray status = statusReply();
    static const QByteArray activity = activityReply();
    std::cout << "status reply: " << status.size() << " bytes, activity reply: " << activity.size() << " bytes"
              << std::endl;

    // Thirty repetitions per benchmark give the minimum and the median enough samples.
    constexpr int repetitions = 30;
    benchmark::RegisterBenchmark("parse_only/status_200", parseOnly, status)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("parse_decode/status_200", parseAndDecode<StatusResponse>, status)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("parse_only/activity_500", parseOnly, activity)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("parse_decode/activity_500", parseAndDecode<ActivityResponse>, activity)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions);

    // Parse and decode repetitions alternate in random order, so that a burst
    // of load on the machine falls on both columns alike.
    std::vector<char *> arguments(argv, argv + argc);
    // These are inserted right after the program name, ahead of the caller's own flags.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // A 0.1 s minimum per repetition puts a floor of about 30 × 4 × 0.1 = 12 s on the four
    // benchmarks' timed loops.
    std::string minTime = "--benchmark_min_time=0.1";
    arguments.insert(arguments.begin() + 1, {interleave.data(), minTime.data()});
    // argc counts the real arguments only. The nullptr appended next keeps argv[argc] null, as
    // argv conventionally is. The strings behind interleave and minTime live in main, so the
    // pointers stay valid.
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    argc = count;
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises, and anything left over is rejected with exit
    // status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Passing this reporter makes it replace the default console display, so the usual table still
    // comes from ConsoleReporter's own methods.
    SideBySideReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
