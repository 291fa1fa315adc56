#pragma once

// Runs the event loop until no request of the shared HTTP session is
// under way any more (or the limit passes), so that every task waiting for
// an answer resumes and ends before the test goes on. A task still waiting
// when the test process exits is reported as a leak.
void settleNetwork(int limitMs = 3000);
