#pragma once

class QNetworkAccessManager;

namespace NetworkAccess {
// The application's one network access manager, made on first use with the
// control client's settings (HTTPTransport::makeSession) and owned by the
// application object, so it outlives every request. QCoro 0.8 crashes when a
// manager is destroyed inside a resumed coroutine, and dropping a client must
// let its requests finish on their own: never make one per client or request.
// Call on the main thread after the application object exists.
QNetworkAccessManager *sharedManager();
}
