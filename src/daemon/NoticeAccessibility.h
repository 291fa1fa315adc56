#pragma once

#include <QString>

#include <optional>

namespace NoticeAccessibility {

// What assistive technology speaks for a notice: "Title. Message", or the
// title alone when there is no message or it is empty.
QString spokenLabel(const QString &title, const std::optional<QString> &message);

} // namespace NoticeAccessibility
