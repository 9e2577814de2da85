#include "server/Server.h"

// Read by jemalloc, the program's allocator outside sanitizer builds: pages
// freed are handed back at once, so that what a burst of large replies took
// does not stay resident.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:0,muzzy_decay_ms:0";
}

int main(int argc, char** argv)
{
    return tarvik::server::Server::main(argc, argv);
}
