#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// Why no daemon is connected, as shown to the user.
struct DaemonProblem {
    QString message;                // the headline
    std::optional<QString> detail;  // as a rule the tail of the daemon's log, or an error's text

    bool operator==(const DaemonProblem &) const = default;
};

// The model's connection to the daemon. Compared memberwise: two notRunning
// states differ when one has a problem and the other not, or when their
// problems differ in message or detail.
class ConnectionState final {
public:
    enum class Kind { notRunning, checking, starting, connected, noCLI };

    // A new model is checking until an attempt decides otherwise.
    ConnectionState() = default;

    static ConnectionState notRunning(std::optional<DaemonProblem> problem = std::nullopt)
    {
        return ConnectionState(Kind::notRunning, std::move(problem));
    }
    static ConnectionState checking() { return ConnectionState(Kind::checking, std::nullopt); }
    static ConnectionState starting() { return ConnectionState(Kind::starting, std::nullopt); }
    static ConnectionState connected() { return ConnectionState(Kind::connected, std::nullopt); }
    static ConnectionState noCLI() { return ConnectionState(Kind::noCLI, std::nullopt); }

    Kind kind() const { return m_kind; }
    // Only notRunning may carry one.
    const std::optional<DaemonProblem> &problem() const { return m_problem; }

    // The short text written to the connection log, e.g. "not running (Lost the connection to the daemon.)".
    QString logDescription() const;

    bool operator==(const ConnectionState &) const = default;

private:
    ConnectionState(Kind kind, std::optional<DaemonProblem> problem) : m_kind(kind), m_problem(std::move(problem)) {}

    Kind m_kind = Kind::checking;
    std::optional<DaemonProblem> m_problem;
};

// So it travels in a QVariant: queued connections, signal spies, test data rows.
Q_DECLARE_METATYPE(ConnectionState)
