#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The model's preferences store: three keys ("keepRunningInBackground",
// "cliPathOverride", "lastKnownShowMenuBar"). Behind an interface so tests
// never touch the user's real settings.
class Preferences {
public:
    static inline const QString keepRunningInBackgroundKey = QStringLiteral("keepRunningInBackground");
    static inline const QString cliPathOverrideKey = QStringLiteral("cliPathOverride");
    static inline const QString lastKnownShowMenuBarKey = QStringLiteral("lastKnownShowMenuBar");

    virtual ~Preferences() = default;
    // An invalid QVariant when the key is absent.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// QSettings under the application's identifier. The live application uses
// the suite named after the identifier; sample data and rendered scenes use
// the identifier followed by ".mock", so they never read or change the user's
// real choices.
class SettingsPreferences final : public Preferences {
public:
    enum class Suite { standard, mock };
    explicit SettingsPreferences(Suite suite);

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

    QString fileName() const { return m_settings->fileName(); }

private:
    std::unique_ptr<QSettings> m_settings;
};

// An in-memory store for tests.
class MemoryPreferences final : public Preferences {
public:
    MemoryPreferences() = default;
    explicit MemoryPreferences(QHash<QString, QVariant> values)
        : m_values(std::move(values))
    {
    }

    QVariant value(const QString &key) const override { return m_values.value(key); }
    void setValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void remove(const QString &key) override { m_values.remove(key); }

    const QHash<QString, QVariant> &values() const { return m_values; }

private:
    QHash<QString, QVariant> m_values;
};
