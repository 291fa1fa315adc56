#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The application's command line, read once at start into a plain value.
// Parsing never prints, exits or fails: problems are collected in `errors`,
// and the process entry decides what to do with them.
struct LaunchOptions {
    // How the headless screenshot renderer captures its scenes.
    enum class SnapshotEngine { appKit, imageRenderer };

    // Exactly "appkit" or "imagerenderer" (case-sensitive); none for anything else.
    static std::optional<SnapshotEngine> snapshotEngineFromRawValue(const QString &rawValue);
    static QString rawValue(SnapshotEngine engine);

    bool mock = false;
    // Output directory of the screenshot renderer, a leading tilde already
    // expanded to the home directory.
    std::optional<QString> snapshotDirectory;
    SnapshotEngine snapshotEngine = SnapshotEngine::appKit;
    std::optional<QString> snapshotFilter;
    bool snapshotLive = false;
    bool suppressNotifications = false;
    QStringList errors;

    LaunchOptions() = default;
    // The whole argument list, program path first (it is looked at like any
    // other argument and, being no option, ignored).
    explicit LaunchOptions(const QStringList &arguments);

    // The process's own options, parsed from QCoreApplication::arguments() on
    // first use (so the application object must exist by then) and never
    // changed afterwards.
    static const LaunchOptions &current();

    bool operator==(const LaunchOptions &) const = default;
};

size_t qHash(LaunchOptions::SnapshotEngine engine, size_t seed = 0) noexcept;
