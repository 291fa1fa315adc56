/*
 * Classifies the daemon's free-text VM power words and diagnostics status words, and builds
 * display labels. parse lower-cases the text and matches four steady-state words, then a list of
 * transition words. For transitioning and unknown states it keeps the text, so label can still
 * show it, capitalized through capitalizedFirstGrapheme.
 */
#include "daemon/PowerState.h"

#include <QTextBoundaryFinder>

#include <array>

namespace {

// Both spellings of snapshotting are listed, and label() maps either one to the same text.
constexpr std::array<QStringView, 13> transitionWords = {
    u"starting", u"stopping",    u"suspending",   u"resuming",  u"restarting", u"resetting", u"pausing",
    u"continuing", u"snapshoting", u"snapshotting", u"reverting", u"migrating",  u"deleting",
};

} // namespace

PowerState PowerState::parse(const QString &stateText)
{
    const QString lowered = stateText.toLower();
    if (lowered == u"running")
        return running();
    if (lowered == u"stopped")
        return stopped();
    if (lowered == u"suspended")
        return suspended();
    if (lowered == u"paused")
        return paused();
    for (const QStringView word : transitionWords) {
        if (lowered == word)
            return transitioning(lowered);
    }
    return unknown(lowered);
}

QString PowerState::label() const
{
    switch (m_kind) {
    case Kind::running:
        return QStringLiteral("Running");
    case Kind::stopped:
        return QStringLiteral("Shut down");
    case Kind::suspended:
        return QStringLiteral("Suspended");
    case Kind::paused:
        return QStringLiteral("Paused");
    case Kind::transitioning:
        if (m_text == u"snapshoting" || m_text == u"snapshotting")
            return QStringLiteral("Taking snapshot…");
        // Any other transition reads capitalized with an ellipsis, e.g. "starting" becomes
        // "Starting…".
        return capitalizedFirstGrapheme(m_text) + QStringLiteral("…");
    case Kind::unknown:
        // Empty text or the word "unknown" reads "Unknown"; any other unknown text is shown
        // capitalized, e.g. "hibernated" becomes "Hibernated".
        if (m_text.isEmpty() || m_text == u"unknown")
            return QStringLiteral("Unknown");
        return capitalizedFirstGrapheme(m_text);
    }
    // Reached only if m_kind holds a value outside the listed kinds.
    return QStringLiteral("Unknown");
}

DoctorStatus parseDoctorStatus(const QString &statusText)
{
    const QString word = statusText.toLower();
    const auto isOneOf = [&word](std::initializer_list<QStringView> words) {
        for (const QStringView candidate : words) {
            if (word == candidate)
                return true;
        }
        return false;
    };
    // No word appears in two groups, so the order of the checks decides nothing; a padded word
    // such as " ok" falls through to other.
    if (isOneOf({u"ok", u"pass", u"passed", u"success", u"good", u"true"}))
        return DoctorStatus::pass;
    if (isOneOf({u"warn", u"warning", u"degraded"}))
        return DoctorStatus::warn;
    if (isOneOf({u"fail", u"failed", u"error", u"bad", u"false", u"missing"}))
        return DoctorStatus::fail;
    if (isOneOf({u"skip", u"skipped", u"info", u"n/a", u"na"}))
        return DoctorStatus::skip;
    return DoctorStatus::other;
}

QString capitalizedFirstGrapheme(const QString &text)
{
    if (text.isEmpty())
        return text;
    // A grapheme boundary keeps a base letter together with its combining marks, so for "e"
    // followed by U+0301 both code units are upper-cased together.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = finder.toNextBoundary();
    // When the finder reports no boundary past the start, the whole text is upper-cased.
    if (end <= 0)
        end = text.size();
    return text.first(end).toUpper() + text.sliced(end);
}
