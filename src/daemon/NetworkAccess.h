#pragma once

class HTTPSession;

namespace NetworkAccess {
// The application's one HTTP session, made on first use and owned by the
// application object, so it outlives every request of every control client.
// Dropping a client must let its requests finish on their own: never make
// one per client or request.
// Call on the main thread after the application object exists.
HTTPSession *sharedSession();
}
