#pragma once

// The process entry: the version line, option errors (status 64, before any
// display connection), then the windowed application.
namespace ProcessEntry {
int run(int argc, char **argv);
}
