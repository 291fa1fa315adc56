/*
 * Builds a map of version texts from the compile-time macros that are defined, and reads it back.
 * Each reader accepts only string values that are non-empty after trimming. The build number is
 * dropped when it equals the marketing version, and a commit spelled "unknown" in any case is
 * dropped too.
 */
#include "model/AppVersion.h"

namespace AppVersion {

namespace {

std::optional<QString> trimmedText(const QVariantMap &info, const QString &key)
{
    const auto it = info.constFind(key);
    // A value of any other type, such as a number, counts as absent; it is not converted.
    if (it == info.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    QString text = it->toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QVariantMap applicationInfo()
{
    QVariantMap info;
#ifdef QUORVEX_VERSION
    info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(QUORVEX_VERSION));
#endif
#ifdef QUORVEX_BUILD
    info.insert(QStringLiteral("CFBundleVersion"), QStringLiteral(QUORVEX_BUILD));
#endif
#ifdef QUORVEX_COMMIT
    info.insert(QStringLiteral("QuorvexCommit"), QStringLiteral(QUORVEX_COMMIT));
#endif
    return info;
}

QString marketing(const QVariantMap &info)
{
    return trimmedText(info, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("1.0.2"));
}

std::optional<QString> build(const QVariantMap &info)
{
    auto value = trimmedText(info, QStringLiteral("CFBundleVersion"));
    // Example: marketing "2.1" and build "2.1" give no build, so the same text is not shown twice.
    if (value && *value == marketing(info))
        return std::nullopt;
    return value;
}

std::optional<QString> commit(const QVariantMap &info)
{
    auto value = trimmedText(info, QStringLiteral("QuorvexCommit"));
    if (value && value->compare(QStringLiteral("unknown"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return value;
}

QString commandVersion(const QVariantMap &info)
{
    QString line = QStringLiteral("Quorvex ") + marketing(info);
    // Example: marketing "2.1" with commit "abc" gives "Quorvex 2.1 (abc)"; without a commit,
    // "Quorvex 2.1".
    if (const auto c = commit(info))
        line += QStringLiteral(" (") + *c + QLatin1Char(')');
    return line;
}

} // namespace AppVersion
