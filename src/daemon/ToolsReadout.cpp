#include "daemon/ToolsReadout.h"

#include "daemon/PowerState.h"
#include "daemon/VmKey.h"

#include <QHash>

namespace {

// VM key → "installed" or "outdated". Never cleared and never stored: a
// word from an earlier run of the application could be stale.
QHash<QString, QString> &lastKnown()
{
    static QHash<QString, QString> words;
    return words;
}

QString toolsText(const QString &word)
{
    if (word == u"installed")
        return QStringLiteral("Installed");
    if (word == u"not_installed")
        return QStringLiteral("Not installed");
    if (word == u"outdated")
        return QStringLiteral("Update available");
    return QStringLiteral("Unknown");
}

} // namespace

namespace ToolsReadout {

Display describe(const VmEntry &vm)
{
    const PowerState state = PowerState::parse(vm.state);
    const QString key = vmKey(vm.uuid);

    if (state.kind() == PowerState::Kind::running) {
        // "not_installed" or an unreadable word does not replace what was
        // seen before.
        if (vm.tools == u"installed" || vm.tools == u"outdated")
            lastKnown().insert(key, vm.tools);
        const QString text = toolsText(vm.tools);
        const bool warning = vm.tools != u"installed" && vm.tools != u"unknown";
        return {text, warning, text};
    }

    const QString stateWord = state.label().toLower();
    const auto remembered = lastKnown().constFind(key);
    if (remembered != lastKnown().constEnd()) {
        return {toolsText(*remembered), false,
                QStringLiteral("Last known while the VM was running. Tools state can't be read while the VM is ")
                    + stateWord + u'.'};
    }
    return {QStringLiteral("Unknown while ") + stateWord, false,
            QStringLiteral("Tools state can't be read while the VM is ") + stateWord + u'.'};
}

} // namespace ToolsReadout
