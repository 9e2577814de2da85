/*
 * Keeps the process's random source behind an atomic pointer, the system's by default; get() reads
 * whichever is installed, and install() replaces it.
 */
#include "kelvo/util/Random.h"

#include <QRandomGenerator>

#include <atomic>

namespace libs::kelvo::util {

namespace {
Random systemRandom;
std::atomic<Random*> installed{&systemRandom};
} // namespace

double Random::nextDouble()
{
    return QRandomGenerator::global()->generateDouble();
}

Random& Random::get()
{
    return *installed.load(std::memory_order_acquire);
}

void Random::install(Random* source)
{
    // nullptr puts the system's source back, so get() never dereferences a null pointer.
    installed.store(source ? source : &systemRandom, std::memory_order_release);
}

} // namespace libs::kelvo::util
