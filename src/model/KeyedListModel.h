#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>

// A list model whose rows have a stable key (a VM's uuid, an agent's id, a
// snapshot's id). New content arrives as a whole list; updateRows() turns the
// difference into removals, insertions and data changes, so a view keeps its
// selection and current row. Only a reordering resets the model.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // `rows` is the list the model shows; `keyOf` gives a row's key.
    template<typename Row, typename KeyOf>
    void updateRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf);
};

template<typename Row, typename KeyOf>
void KeyedListModel::updateRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf)
{
    QStringList nextKeys;
    for (const Row &row : std::as_const(next))
        nextKeys.append(keyOf(row));
    QStringList keys;
    for (const Row &row : std::as_const(rows))
        keys.append(keyOf(row));
    const QSet<QString> nextSet(nextKeys.cbegin(), nextKeys.cend());
    const QSet<QString> keySet(keys.cbegin(), keys.cend());
    // Rows are told apart by key alone; a list that repeats a key is shown
    // as it comes.
    const auto startOver = [&] {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    };
    if (nextSet.size() != nextKeys.size() || keySet.size() != keys.size())
        return startOver();

    // Rows that are gone, from the end so the earlier positions hold.
    for (qsizetype last = keys.size() - 1; last >= 0; --last) {
        if (nextSet.contains(keys.at(last)))
            continue;
        qsizetype first = last;
        while (first > 0 && !nextSet.contains(keys.at(first - 1)))
            --first;
        beginRemoveRows({}, int(first), int(last));
        rows.remove(first, last - first + 1);
        keys.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // The rows that stay must keep their order; anything else starts over.
    QStringList staying;
    for (const QString &key : std::as_const(nextKeys))
        if (keySet.contains(key))
            staying.append(key);
    if (staying != keys)
        return startOver();

    // New rows, where the new list has them.
    for (qsizetype at = 0; at < nextKeys.size(); ++at) {
        if (at < keys.size() && keys.at(at) == nextKeys.at(at))
            continue;
        qsizetype end = at;
        while (end < nextKeys.size() && !keySet.contains(nextKeys.at(end)))
            ++end;
        if (end == at)
            return startOver();
        beginInsertRows({}, int(at), int(end) - 1);
        for (qsizetype i = at; i < end; ++i) {
            rows.insert(i, next.at(i));
            keys.insert(i, nextKeys.at(i));
        }
        endInsertRows();
        at = end - 1;
    }

    // Rows whose content changed.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == next.at(i))
            continue;
        rows[i] = next.at(i);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}
