/*
 * Builds an unstarted AppModel in live mode on a manual clock, with in-memory preferences and a
 * temporary directory as both home directory and QUORVEX_HOME. It then installs the fake control
 * client and a connected state through the test-access internals, so tests drive the view-facing
 * models by hand and reach the model through -> and *.
 */
#pragma once

#include "model/AppModel.h"
#include "daemon/Clock.h"
#include "model/Preferences.h"
#include "support/AppModelTestAccess.h"
#include "support/FakeControlAPI.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

// A model that is not started (no loops), connected to a fake control client
// on a manual clock: what tests of the view-facing models drive by hand.
struct FakeModel {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeControlAPI> api = std::make_shared<FakeControlAPI>();
    QTemporaryDir state;
    std::unique_ptr<AppModel> model;

    FakeModel()
    {
        AppModel::Services services;
        services.clock = clock;
        services.preferences = std::make_unique<MemoryPreferences>();
        services.postAgentStarted = [](const ActivityEvent &, const QString &, const QList<AgentInfo> &) -> QCoro::Task<> {
            co_return;
        };
        services.homeDirectory = state.path();
        const ProcessEnvironment environment{{QStringLiteral("QUORVEX_HOME"), state.path()}};
        model = std::make_unique<AppModel>(AppModel::Mode::live, environment, std::move(services));
        internals(*model).setControlClient(api);
        internals(*model).setConnection(ConnectionState::connected());
    }

    ~FakeModel()
    {
        // The model is destroyed first, while the clock and fake client it shares are still alive.
        // Processing events afterwards runs what its teardown posted.
        model.reset();
        QCoreApplication::processEvents();
    }

    FakeModel(const FakeModel &) = delete;
    FakeModel &operator=(const FakeModel &) = delete;

    AppModel *operator->() const { return model.get(); }
    AppModel &operator*() const { return *model; }
};
