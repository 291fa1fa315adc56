#pragma once

#include <QString>

// Labels of the daemon's MCP endpoint URLs: where an agent can reach the
// daemon from (this machine, or VMs over one of the hypervisor's networks).
namespace MCPEndpointLabel {

// True when the URL's host is exactly "127.0.0.1", "localhost" or "::1"
// (as written: "LOCALHOST" is not loopback here).
bool isLoopback(const QString &url);

// "On this computer", "From VMs · Shared network", "From VMs · Host-only network"
// or "From VMs".
QString label(const QString &url);

// "Shared network", "Host-only network", or else the host itself (the empty
// text for a URL that does not parse or has no host).
QString networkName(const QString &url);

} // namespace MCPEndpointLabel
