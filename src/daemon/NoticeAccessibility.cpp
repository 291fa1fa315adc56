/*
 * Joins a notice's title and non-empty message with ". " into one spoken label.
 */
#include "daemon/NoticeAccessibility.h"

namespace NoticeAccessibility {

QString spokenLabel(const QString &title, const std::optional<QString> &message)
{
    if (message && !message->isEmpty())
        return title + QStringLiteral(". ") + *message;
    return title;
}

} // namespace NoticeAccessibility
