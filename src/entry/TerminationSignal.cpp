#include "entry/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pair[2] = {-1, -1};
// Set by the handler, which may only use async-signal-safe calls: a
// lock-free atomic is one, on any thread.
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onTerminate(int)
{
    const int saved = errno;
    g_pending.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject *parent) : QObject(parent)
{
    if (g_pair[0] == -1 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Cleared before the bytes are read, never after: a signal that
        // comes in between keeps its mark until the quit below is handled,
        // or until its byte, if still unread, brings another turn here.
        g_pending.store(false);
        char buffer[16];
        while (::read(g_pair[1], buffer, sizeof buffer) > 0) {
        }
        emit received();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = ::sigaction(SIGTERM, &action, nullptr) == 0;
}

TerminationSignal::~TerminationSignal()
{
    if (m_installed) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &action, nullptr);
    }
    g_pending.store(false);
}

bool TerminationSignal::pending()
{
    return g_pending.load();
}
