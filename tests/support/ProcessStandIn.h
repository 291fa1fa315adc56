#pragma once

#include <QString>

// The stand-in command-line tool (standin/quorvex.cpp) and its knobs, set as
// environment variables of the process that starts it.
//
// "quorvex daemon run" serves the control API on 127.0.0.1 on a free port
// (GET /api/status answers a small status), prints its tokens and every
// request it receives to standard output, writes daemon.json into the state
// directory (found from QUORVEX_HOME, HOSTWARDEN_HOME or HOME like the
// application does) once it listens, and removes it again on SIGTERM.
// "quorvex daemon install" and "quorvex daemon uninstall" print a line and
// exit with the status the test chooses.
namespace ProcessStandIn {
// Exit at once with this status, before listening.
inline constexpr char exitEarly[] = "QUORVEX_STANDIN_EXIT";
// Abort (SIGABRT) this many seconds after listening.
inline constexpr char crashAfter[] = "QUORVEX_STANDIN_CRASH_AFTER";
// "1": never write daemon.json.
inline constexpr char noDaemonJson[] = "QUORVEX_STANDIN_NO_DAEMON_JSON";
// "1": ignore SIGTERM (daemon.json then stays).
inline constexpr char ignoreTerm[] = "QUORVEX_STANDIN_IGNORE_SIGTERM";
// The tokens to write; random ones when unset.
inline constexpr char controlToken[] = "QUORVEX_STANDIN_CONTROL_TOKEN";
inline constexpr char hostToken[] = "QUORVEX_STANDIN_HOST_TOKEN";
// Exit statuses of "daemon install" and "daemon uninstall" (0 when unset),
// and the line they print.
inline constexpr char installStatus[] = "QUORVEX_STANDIN_INSTALL_STATUS";
inline constexpr char uninstallStatus[] = "QUORVEX_STANDIN_UNINSTALL_STATUS";
inline constexpr char output[] = "QUORVEX_STANDIN_OUTPUT";

inline QString toolPath()
{
    return QStringLiteral(QUORVEX_STANDIN_DIR "/quorvex");
}
}
