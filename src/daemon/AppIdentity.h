#pragma once

// The application's reverse-DNS identifier: the logging categories and the
// preferences suites are named after it.
namespace AppIdentity {
inline constexpr char bundleIdentifier[] = "com.quorvex.app";
inline constexpr char productName[] = "Quorvex";
}
