#pragma once

#include <QString>

#include <optional>

// The error of every control-API failure. Seven cases are failures with a
// fixed user text; the eighth, `cancelled`, only says that the caller gave
// the work up and is never shown (see isCancellation()).
//
// `detail` (unreachable, badResponse) is always written by this application;
// `message` (the other cases) is the daemon's own explanation when it sent one.
class ControlAPIError final
{
public:
    enum class Case {
        unreachable,
        unauthorized,
        notFound,
        conflict,
        server,
        badResponse,
        actionFailed,
        cancelled,
    };

    static ControlAPIError unreachable(QString detail);
    static ControlAPIError unauthorized(std::optional<QString> message = std::nullopt);
    static ControlAPIError notFound(std::optional<QString> message = std::nullopt);
    static ControlAPIError conflict(std::optional<QString> message = std::nullopt);
    static ControlAPIError server(qint64 status, std::optional<QString> message = std::nullopt);
    static ControlAPIError badResponse(QString detail);
    static ControlAPIError actionFailed(std::optional<QString> message = std::nullopt);
    static ControlAPIError cancelled();

    Case kind() const { return m_case; }
    // The application's own detail of `unreachable` and `badResponse`; empty otherwise.
    const QString &detail() const { return m_detail; }
    // The daemon's message; never empty when present.
    const std::optional<QString> &message() const { return m_message; }
    // The HTTP status of `server`; 0 otherwise.
    qint64 status() const { return m_status; }

    // The user text of the error; for `cancelled`, a plain description that
    // the model shows only where it turns a cancellation into a failure.
    QString errorDescription() const;
    bool isCancellation() const { return m_case == Case::cancelled; }
    QString displayMessage() const;

    bool operator==(const ControlAPIError &) const = default;

private:
    ControlAPIError(Case kind, QString detail, std::optional<QString> message, qint64 status);

    Case m_case;
    QString m_detail;
    std::optional<QString> m_message;
    qint64 m_status = 0;
};
