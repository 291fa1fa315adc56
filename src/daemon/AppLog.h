#pragma once

#include <QLoggingCategory>

// The application's three loggers, all under the application's identifier:
// "<identifier>.connection", "<identifier>.daemon" and "<identifier>.http".
// Nothing written to them may contain a control token or a password.
namespace AppLog {
const QLoggingCategory &connection();
const QLoggingCategory &daemon();
const QLoggingCategory &http();
}
