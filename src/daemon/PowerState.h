#pragma once

#include <QString>

// A VM's power state as the rest of the system switches on it. The daemon
// sends free text; everything that is not a known word keeps its text so the
// label can still show it.
class PowerState final {
public:
    enum class Kind { running, stopped, suspended, paused, transitioning, unknown };

    // Lower-cases the whole text (nothing trimmed) and classifies it.
    static PowerState parse(const QString &stateText);

    static PowerState running() { return PowerState(Kind::running, {}); }
    static PowerState stopped() { return PowerState(Kind::stopped, {}); }
    static PowerState suspended() { return PowerState(Kind::suspended, {}); }
    static PowerState paused() { return PowerState(Kind::paused, {}); }
    // The text is expected lower-cased, as parse() attaches it.
    static PowerState transitioning(const QString &text) { return PowerState(Kind::transitioning, text); }
    static PowerState unknown(const QString &text) { return PowerState(Kind::unknown, text); }

    Kind kind() const { return m_kind; }
    // The lower-cased state text for transitioning and unknown, else empty.
    const QString &text() const { return m_text; }

    // The display label: "Running", "Shut down", "Taking snapshot…", "Starting…", …
    QString label() const;

    bool operator==(const PowerState &) const = default;

private:
    PowerState(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

// The class of a diagnostics check's status text.
enum class DoctorStatus { pass, warn, fail, skip, other };

// Lower-cases the whole text (nothing trimmed) and classifies it.
DoctorStatus parseDoctorStatus(const QString &statusText);

// The text with its first user-perceived character upper-cased, the rest unchanged.
QString capitalizedFirstGrapheme(const QString &text);
