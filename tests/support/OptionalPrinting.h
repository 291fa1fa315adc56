#pragma once

#include <QtTest>

#include <optional>
#include <type_traits>

// Lets QCOMPARE print optional values: "<none>", or the value (texts quoted).
namespace QTest {
template<class T>
char *toString(const std::optional<T> &value)
{
    if (!value)
        return qstrdup("<none>");
    if constexpr (std::is_same_v<T, QString>)
        return toString(u'"' + *value + u'"');
    else
        return toString(*value);
}
} // namespace QTest
