#include "model/Preferences.h"

#include "daemon/AppIdentity.h"

namespace {
std::unique_ptr<QSettings> openSuite(const QString &application)
{
    // INI keeps the value type of a Boolean (it reads back as bool), which
    // the "lastKnownShowMenuBar" rule relies on.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(AppIdentity::bundleIdentifier), application);
}
}

SettingsPreferences::SettingsPreferences(Suite suite)
{
    const QString identifier = QString::fromLatin1(AppIdentity::bundleIdentifier);
    if (suite == Suite::mock) {
        m_settings = openSuite(identifier + QStringLiteral(".mock"));
        if (m_settings->status() == QSettings::NoError && m_settings->isWritable())
            return;
    }
    m_settings = openSuite(identifier);
}

QVariant SettingsPreferences::value(const QString &key) const
{
    return m_settings->value(key);
}

void SettingsPreferences::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}
