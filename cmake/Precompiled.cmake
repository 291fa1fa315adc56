# Precompiled headers. Every translation unit here pulls in the same large Qt
# and QCoro headers; parsing them once per target instead of once per file
# saves about a fifth of a clean build, which matters on two-core CI machines.

set(QUORVEX_PCH_CORE
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QSet> <QMap>
    <QPointer> <QTimer> <QDateTime> <QDir> <QFile> <QFileInfo> <QUrl>
    <QJsonObject> <QJsonArray> <QJsonDocument> <QJsonValue> <QImage>
    <QNetworkAccessManager> <QNetworkReply> <QProcess>
    <QCoro/QCoroTask>
    <optional> <expected> <functional> <memory> <variant> <vector> <algorithm> <chrono>)

set(QUORVEX_PCH_VIEWS
    ${QUORVEX_PCH_CORE}
    <QWidget> <QLabel> <QPushButton> <QToolButton> <QBoxLayout> <QGridLayout>
    <QFrame> <QScrollArea> <QMenu> <QDialog> <QPainter> <QApplication>)
