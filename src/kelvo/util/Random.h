#pragma once

namespace libs::kelvo::util {

// The library's source of uniform random reals in [0, 1). Everything that
// shuffles or picks at random draws through here, so tests can put a
// scripted source in place of the system's.
class Random {
public:
    virtual ~Random() = default;

    // The system's source is seeded once per process and safe on any thread.
    // One of the program's own answers a number and does nothing else.
    // unframed: an override only answers a number
    virtual double nextDouble();

    // any thread
    static double uniform() { return get().nextDouble(); }
    static Random& get();

    // Replaces the process's source; nullptr restores the system's. The
    // caller keeps the source alive while it is installed. Meant for tests.
    static void install(Random* source);
};

} // namespace libs::kelvo::util
