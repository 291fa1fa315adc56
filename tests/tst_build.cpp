#include <QtTest>

// Smoke test: the test harness, the core library and the headless platform
// are wired up. Real areas get their own executables.
class BuildTest final : public QObject {
    Q_OBJECT
private slots:
    void headlessPlatform() { QCOMPARE(qEnvironmentVariable("QT_QPA_PLATFORM"), QStringLiteral("offscreen")); }
};

QTEST_GUILESS_MAIN(BuildTest)
#include "tst_build.moc"
