/*
 * Turns a VM identifier into its comparison key by scanning inward from both ends, then
 * lower-casing the slice.
 */
#include "daemon/VmKey.h"

namespace {

constexpr bool isTrimmed(QChar c)
{
    return c == u'{' || c == u'}' || c == u' ' || c == u'\n' || c == u'\t';
}

} // namespace

QString vmKey(QStringView identifier)
{
    qsizetype begin = 0;
    qsizetype end = identifier.size();
    while (begin < end && isTrimmed(identifier.at(begin)))
        ++begin;
    // Stops at begin, so "{}" gives an empty key.
    while (end > begin && isTrimmed(identifier.at(end - 1)))
        --end;
    return identifier.sliced(begin, end - begin).toString().toLower();
}
