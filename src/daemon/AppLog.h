#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

// The application's three loggers, all under the application's identifier:
// "<identifier>.connection", "<identifier>.daemon" and "<identifier>.http".
// Nothing written to them may contain a control token or a password.
namespace AppLog {
const QLoggingCategory &connection();
const QLoggingCategory &daemon();
const QLoggingCategory &http();

// `text` with every control character written as a C escape (a line
// break as \n, a tab as \t, ESC as \x1b, CSI as \u009b) and a backslash
// doubled, as journald shows them. Everything that comes from outside
// (names, messages, paths) goes through this before it joins a line: a line
// break in a VM's name must not start a line of its own, nor an escape
// sequence recolour the terminal.
QString escaped(QStringView text);
}
