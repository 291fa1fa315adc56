/*
 * Turns an item model's row signals into lines of text, so a test can compare what a view would
 * have heard against an expected list. Each connection is made in the constructor and is bound to
 * the struct's own `context` object.
 */
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QStringList>

// What a view hears from an item model, one line per signal: "insert 2-3",
// "remove 0-1", "change 0-4" (rows' data), "reset".
struct SignalLog {
    QStringList lines;
    // Receiver for every connection below: destroying the log destroys `context`, which cuts all
    // four connections, so no lambda capturing `this` runs once the log is gone.
    QObject context;

    explicit SignalLog(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context, [this](const QModelIndex &, int first, int last) {
            lines.append(QStringLiteral("insert %1-%2").arg(first).arg(last));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context, [this](const QModelIndex &, int first, int last) {
            lines.append(QStringLiteral("remove %1-%2").arg(first).arg(last));
        });
        // Only row numbers are logged. Columns and roles are dropped, so a change to columns 0-3
        // of row 2 logs as "change 2-2".
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context, [this](const QModelIndex &from, const QModelIndex &to) {
            lines.append(QStringLiteral("change %1-%2").arg(from.row()).arg(to.row()));
        });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context, [this] { lines.append(QStringLiteral("reset")); });
    }
};
