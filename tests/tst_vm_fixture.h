#pragma once

// What the VM page's tests share: a model on a manual clock talking to the
// stand-in daemon (two running VMs), reachable and with the main window
// active, and small helpers to find controls by their texts.

#include "model/AppModel.h"
#include "support/ModelHarness.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <QtTest>

namespace VMTest {

using ModelTest::vm1;
using ModelTest::vm2;

struct PageHarness : ModelTest::Harness {
    explicit PageHarness(AppModel::Mode mode = AppModel::Mode::live)
        : ModelTest::Harness(mode, true)
    {
        internals(*model).setConnection(ConnectionState::connected());
        model->setMainWindowKey(true);
    }

    VmEntry vm(int index = 0) const { return status()->vms.at(index); }
    void setVM(int index, const std::function<void(VmEntry &)> &change)
    {
        StatusResponse changed = *status();
        change(changed.vms[index]);
        internals(*model).apply(changed);
    }
    void setUnreachable() { setConnection(ConnectionState::notRunning(std::nullopt)); }
    // "METHOD target" of the requests that are not status polls.
    QList<QByteArray> actionLines() const
    {
        QList<QByteArray> lines;
        for (const QByteArray &line : requestLines()) {
            if (!line.startsWith("GET /api/status"))
                lines.append(line);
        }
        return lines;
    }
};

// Every visible label text under `root`, in creation order.
inline QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    const auto labels = root->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (label->isVisibleTo(const_cast<QWidget *>(root)) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

inline bool showsText(const QWidget *root, const QString &text)
{
    return labelTexts(root).contains(text);
}

// The visible button under `root` whose text or accessible name is `name`.
inline QAbstractButton *button(const QWidget *root, const QString &name)
{
    const auto buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *b : buttons) {
        if ((b->text() == name || b->accessibleName() == name) && b->isVisibleTo(const_cast<QWidget *>(root)))
            return b;
    }
    return nullptr;
}

} // namespace VMTest
