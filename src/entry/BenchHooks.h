#pragma once

class QWidget;

// For the start-up benchmark only (QUORVEX_BENCH_FIRST_PAINT set): writes
// "first-paint" to standard output when `window` first paints, and takes
// "hide" / "show" lines on standard input. Does nothing otherwise.
namespace BenchHooks {
void install(QWidget *window);
}
