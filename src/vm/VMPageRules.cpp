/*
 * Holds the VM page's rules that need no widget: the power verbs each state accepts and their
 * tooltips, locale-aware snapshot date lines, the preview's aspect ratio, the order and labels of
 * setup snippets, masking of secrets, and trimming of typed fields. Each function works only on
 * its arguments and returns a new value, sharing just the fixed bullet mask and the anonymous
 * trimming and locale helpers, so callers may use them in any order.
 */
#include "vm/VMPageRules.h"

#include "daemon/AgentNames.h"
#include "daemon/RelativeTime.h"
#include "daemon/TolerantDecoding.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace VMPageRules {

namespace {

using Kind = PowerState::Kind;

// One fixed length for every mask, so a masked value does not show how long the secret was.
const QString secretMask = QStringLiteral("••••••••••••");

// These breaks are kept at the ends of a snapshot name, while other white space there is trimmed.
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x0B)
        || c == QChar(0x0C) || c == QChar(0x85);
}

// Trims the characters `strip` accepts from both ends.
template<typename Predicate>
QString trimmedBy(const QString &text, Predicate strip)
{
    // Both loops stop at begin, so a text made only of stripped characters yields an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text.at(begin)))
        ++begin;
    while (end > begin && strip(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool dayBeforeMonth(const QLocale &locale)
{
    // Compares the first 'd' with the first 'M': "dd/MM/yyyy" gives 0 < 3, so day first; "M/d/yy"
    // gives 2 < 0, false, so month first; a format without 'd' counts as month first.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    return format.indexOf(u'd') >= 0 && format.indexOf(u'd') < format.indexOf(u'M');
}

} // namespace

bool allows(const PowerState &state, PowerAction action)
{
    using A = PowerAction;
    switch (state.kind()) {
    case Kind::running:
        return action == A::stop || action == A::suspend || action == A::restart || action == A::pause
            || action == A::kill;
    case Kind::paused:
        return action == A::stop || action == A::resume || action == A::kill;
    case Kind::stopped:
        return action == A::start;
    case Kind::suspended:
        return action == A::resume;
    case Kind::transitioning:
        return action == A::kill;
    // An unknown state accepts start, stop and kill, so those verbs stay available while the state
    // cannot be read.
    case Kind::unknown:
        return action == A::start || action == A::stop || action == A::kill;
    }
    return false;
}

QString powerHelp(PowerAction action, const PowerState &state)
{
    // Refusal is checked before the verb's own text: start on a running VM gives "Not available
    // while the VM is " plus the state's label in lower case.
    if (!allows(state, action))
        return QStringLiteral("Not available while the VM is ") + state.label().toLower();
    switch (action) {
    case PowerAction::start:
        return QStringLiteral("Start the VM");
    case PowerAction::stop:
        return QStringLiteral("Shut the VM down gracefully");
    case PowerAction::suspend:
        return QStringLiteral("Save the VM’s memory to disk and stop it");
    case PowerAction::resume:
        return QStringLiteral("Continue where the VM left off");
    case PowerAction::restart:
        return QStringLiteral("Restart the VM gracefully");
    case PowerAction::pause:
    case PowerAction::kill:
        return {};
    }
    return {};
}

QString dateTimeText(const QDateTime &date)
{
    const QLocale locale;
    const QString day = dayBeforeMonth(locale) ? QStringLiteral("d MMM yyyy") : QStringLiteral("MMM d, yyyy");
    return locale.toString(date.toLocalTime(), day + QStringLiteral(", ") + RelativeTime::shortTimeFormat(locale));
}

QString snapshotDateText(const std::optional<QString> &date, const QDateTime &now)
{
    const std::optional<QDateTime> parsed = APIDates::parse(date);
    // A text that is present but unreadable tells the user no more than an
    // absent one; an empty line would look like a layout fault.
    if (!parsed)
        return QStringLiteral("Date unknown");
    QString text = dateTimeText(*parsed);
    // 172800 seconds is 48 hours; a future date has a negative secsTo and so also gets the
    // relative age.
    if (parsed->secsTo(now) < 172800)
        text += QStringLiteral(" · ") + RelativeTime::shortText(parsed, now);
    return text;
}

double previewAspect(std::optional<QSizeF> imageSize)
{
    // A missing or non-positive size gets 1.6; other ratios are clamped, so 1920×1080 gives about
    // 1.78, a portrait 600×800 gives 1.0 and 3840×1080 gives 2.4.
    if (!imageSize || imageSize->width() <= 0 || imageSize->height() <= 0)
        return 1.6;
    return std::clamp(imageSize->width() / imageSize->height(), 1.0, 2.4);
}

QStringList snippetKeys(const QMap<QString, QString> &snippets)
{
    static const QStringList preferred = {QStringLiteral("claude-code"), QStringLiteral("codex"),
                                          QStringLiteral("gemini"), QStringLiteral("json")};
    QStringList keys;
    for (const QString &key : preferred) {
        if (snippets.contains(key))
            keys.append(key);
    }
    // QMap iterates in QString order, which compares UTF-16 code units.
    for (auto it = snippets.keyBegin(); it != snippets.keyEnd(); ++it) {
        // Skipping the preferred keys lists each key only once.
        if (!preferred.contains(*it))
            keys.append(*it);
    }
    return keys;
}

QString snippetKeyName(const QString &key)
{
    if (key == u"json")
        return QStringLiteral("JSON");
    return AgentNames::displayName(key, {});
}

QString shownSnippetKey(const QMap<QString, QString> &snippets, const QString &selection)
{
    // A selection that still exists wins; otherwise the first key in display order, or an empty
    // key when there are no snippets.
    if (snippets.contains(selection))
        return selection;
    const QStringList keys = snippetKeys(snippets);
    return keys.isEmpty() ? QString() : keys.first();
}

QString maskSecrets(QString text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, secretMask);
    }
    // Runs after the known secrets are replaced; the lookahead skips a token that already starts
    // with a bullet, group 1 keeps "Bearer" and its spacing as written, and the token ends at
    // white space, a quote, a comma or a semicolon.
    static const QRegularExpression bearer(QStringLiteral("(\\bBearer\\s+)(?!•)[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1") + secretMask);
    return text;
}

QString trimmedSnapshotName(const QString &name)
{
    return trimmedBy(name, [](QChar c) { return c.isSpace() && !isLineBreak(c); });
}

std::optional<QString> trimmedSnapshotDescription(const QString &description)
{
    QString trimmed = trimmedBy(description, [](QChar c) { return c.isSpace(); });
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString trimmedAccount(const QString &account)
{
    return trimmedBy(account, [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace VMPageRules
