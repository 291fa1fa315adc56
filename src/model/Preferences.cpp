#include "model/Preferences.h"

#include "daemon/AppIdentity.h"

namespace {
std::unique_ptr<QSettings> openSuite(const QString &application)
{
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
    QVariant stored = m_settings->value(key);
    // An INI file writes a Boolean as the bare word "true" or "false", and a
    // later process reads that back as text (only the writing process's cache
    // remembers the type). The Boolean preferences count only as Booleans, so
    // the two exact words become Booleans again; any other text stays text.
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return stored;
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
