// A team of threads that the multi-threaded program lends to the layers below it, which are built
// without OpenMP. Mirelund_MONAD has none (a null Team*).
#pragma once

// Work for every thread of a team: thread is 0 .. threads - 1, the same numbers in every call of
// one Run; threads is the team's size in that Run.
using TeamWork = void (*)(void* context, int thread, int threads);

struct Team {
    // The most threads the next Run may start (the run time's default team size). Main thread.
    int (*MaxThreads)();
    // Runs work(context, thread, threads) once on each thread of a team at the same time, the
    // calling thread among them, and returns when every call has returned: one parallel region.
    // Main thread, never from inside a Run.
    void (*Run)(TeamWork work, void* context);
};
