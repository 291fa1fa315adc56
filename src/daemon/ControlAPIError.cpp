/*
 * Builds control-API errors through one factory per case, each passing through one private
 * constructor that stores the case, the application's detail, the daemon's message and the HTTP
 * status, with the unused ones left empty or 0. The constructor turns an empty message into none,
 * so errorDescription() shows the case's default text instead of an empty string. displayMessage()
 * wraps errorDescription() with a generic fallback.
 */
#include "daemon/ControlAPIError.h"

namespace {
// An empty message is no message: the default text must show instead.
std::optional<QString> present(std::optional<QString> message)
{
    if (message && message->isEmpty())
        return std::nullopt;
    return message;
}
}

ControlAPIError::ControlAPIError(Case kind, QString detail, std::optional<QString> message, qint64 status)
    : m_case(kind)
    , m_detail(std::move(detail))
    , m_message(present(std::move(message)))
    , m_status(status)
{
}

ControlAPIError ControlAPIError::unreachable(QString detail)
{
    // Each factory passes 0 as the status except server(), so status() reads 0 for every other
    // case.
    return {Case::unreachable, std::move(detail), std::nullopt, 0};
}

ControlAPIError ControlAPIError::unauthorized(std::optional<QString> message)
{
    return {Case::unauthorized, {}, std::move(message), 0};
}

ControlAPIError ControlAPIError::notFound(std::optional<QString> message)
{
    return {Case::notFound, {}, std::move(message), 0};
}

ControlAPIError ControlAPIError::conflict(std::optional<QString> message)
{
    return {Case::conflict, {}, std::move(message), 0};
}

ControlAPIError ControlAPIError::server(qint64 status, std::optional<QString> message)
{
    return {Case::server, {}, std::move(message), status};
}

ControlAPIError ControlAPIError::badResponse(QString detail)
{
    return {Case::badResponse, std::move(detail), std::nullopt, 0};
}

ControlAPIError ControlAPIError::actionFailed(std::optional<QString> message)
{
    return {Case::actionFailed, {}, std::move(message), 0};
}

ControlAPIError ControlAPIError::cancelled()
{
    return {Case::cancelled, {}, std::nullopt, 0};
}

QString ControlAPIError::errorDescription() const
{
    // Cases that carry a daemon message prefer it over their default text. unreachable and
    // badResponse always put a fixed text around the application's own detail. Example:
    // server(503) with no message gives the default ending in "(HTTP 503)."; server(503, "") gives
    // the same text, because the constructor dropped the empty message.
    switch (m_case) {
    case Case::unreachable:
        return QStringLiteral("Couldn’t reach the Quorvex daemon. ") + m_detail;
    case Case::unauthorized:
        return m_message.value_or(QStringLiteral("The daemon didn’t accept this app’s access token. It may have restarted."));
    case Case::notFound:
        return m_message.value_or(QStringLiteral("The daemon doesn’t know that item. It may have been removed."));
    case Case::conflict:
        return m_message.value_or(QStringLiteral("That can’t be done in the VM’s current state."));
    case Case::server:
        return m_message.value_or(QStringLiteral("The daemon reported an error (HTTP ") + QString::number(m_status)
                                  + QStringLiteral(")."));
    case Case::badResponse:
        return QStringLiteral("The daemon sent a response this app couldn’t read (") + m_detail + QStringLiteral(").");
    case Case::actionFailed:
        return m_message.value_or(QStringLiteral("The daemon couldn’t complete that action."));
    case Case::cancelled:
        return QStringLiteral("The operation was cancelled.");
    }
    // Reached only when m_case holds a value outside the listed enumerators, since every listed
    // case returns above.
    return QStringLiteral("Something went wrong.");
}

QString ControlAPIError::displayMessage() const
{
    const QString text = errorDescription();
    // Falls back to the same generic text as errorDescription() whenever that text is empty.
    return text.isEmpty() ? QStringLiteral("Something went wrong.") : text;
}
