#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The version texts, read from the application's information (the keys
// "CFBundleShortVersionString", "CFBundleVersion" and "QuorvexCommit", which
// the build fills in from the project version, QUORVEX_BUILD and the source
// commit).
namespace AppVersion {

// The information this build carries.
QVariantMap applicationInfo();

QString marketing(const QVariantMap &info);
std::optional<QString> build(const QVariantMap &info);
std::optional<QString> commit(const QVariantMap &info);
// "Quorvex 1.2.3", with " (<commit>)" when the commit is known.
QString commandVersion(const QVariantMap &info);

} // namespace AppVersion
