/*
 * Turns the argument list into the fields of LaunchOptions in one walk from left to right, and
 * current() caches that result for the running process. Unknown arguments, including the program
 * path, are skipped without a word. Each option that lacks a usable value adds one message to
 * `errors`, so a repeated bad option is reported once per occurrence. For an option given twice,
 * the later valid value wins.
 */
#include "model/LaunchOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>

namespace {

// Fixed messages appended to `errors`; they name the option and what it expects.
const QString kNeedsDirectory = QStringLiteral("--render-snapshots needs a directory");
const QString kNeedsSceneName = QStringLiteral("--snapshot-only needs part of a scene name");
const QString kSourceChoices = QStringLiteral("--snapshot-source takes mock or live");
const QString kEngineChoices = QStringLiteral("--snapshot-engine takes appkit or imagerenderer");

// Only the user's own home: "~" alone or "~/…". Anything else stays as written.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) keeps the slash, so "~/shots" becomes the home path followed by "/shots", while
    // "~other/shots" is returned unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

std::optional<LaunchOptions::SnapshotEngine> LaunchOptions::snapshotEngineFromRawValue(const QString &rawValue)
{
    if (rawValue == QLatin1String("appkit"))
        return SnapshotEngine::appKit;
    if (rawValue == QLatin1String("imagerenderer"))
        return SnapshotEngine::imageRenderer;
    return std::nullopt;
}

QString LaunchOptions::rawValue(SnapshotEngine engine)
{
    switch (engine) {
    case SnapshotEngine::appKit:
        return QStringLiteral("appkit");
    case SnapshotEngine::imageRenderer:
        return QStringLiteral("imagerenderer");
    }
    // Reached only for a value outside the two enumerators.
    return {};
}

// Hashes through the raw string, so equal engines always hash equal and follow the string hash's
// seeding.
size_t qHash(LaunchOptions::SnapshotEngine engine, size_t seed) noexcept
{
    return qHash(LaunchOptions::rawValue(engine), seed);
}

LaunchOptions::LaunchOptions(const QStringList &arguments)
{
    const qsizetype count = arguments.size();
    qsizetype i = 0;
    // The value of an option is whatever argument follows it, even another
    // option. A missing or invalid value is reported and the walk resumes right
    // after the option, so the rejected value is looked at as an argument itself.
    auto valueAfter = [&](qsizetype index) -> std::optional<QString> {
        if (index + 1 < count)
            return arguments.at(index + 1);
        return std::nullopt;
    };

    while (i < count) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--mock")) {
            mock = true;
        } else if (argument == QLatin1String("--no-notifications")) {
            suppressNotifications = true;
        } else if (argument == QLatin1String("--render-snapshots")) {
            if (const auto value = valueAfter(i)) {
                snapshotDirectory = expandTilde(*value);
                // Steps over the consumed value; together with the ++i at the loop's end the walk
                // resumes after it.
                ++i;
            } else {
                errors.append(kNeedsDirectory);
            }
        } else if (argument == QLatin1String("--snapshot-only")) {
            if (const auto value = valueAfter(i)) {
                snapshotFilter = *value;
                ++i;
            } else {
                errors.append(kNeedsSceneName);
            }
        } else if (argument == QLatin1String("--snapshot-source")) {
            const auto value = valueAfter(i);
            // Lowercased first, so "LIVE" or "Mock" is accepted.
            const QString word = value ? value->toLower() : QString();
            if (value && (word == QLatin1String("mock") || word == QLatin1String("live"))) {
                snapshotLive = word == QLatin1String("live");
                ++i;
            } else {
                // For ["app", "--snapshot-source", "bogus"] this error is recorded and i is not
                // advanced, so "bogus" is examined next as an argument and ignored.
                errors.append(kSourceChoices);
            }
        } else if (argument == QLatin1String("--snapshot-engine")) {
            const auto value = valueAfter(i);
            // Lowercased here although snapshotEngineFromRawValue is case-sensitive, so "AppKit"
            // on the command line still selects appKit.
            const auto engine = value ? snapshotEngineFromRawValue(value->toLower()) : std::nullopt;
            if (engine) {
                snapshotEngine = *engine;
                ++i;
            } else {
                errors.append(kEngineChoices);
            }
        }
        ++i;
    }
}

const LaunchOptions &LaunchOptions::current()
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe.
    static const LaunchOptions options(QCoreApplication::arguments());
    return options;
}
