#include "server/Server.h"

// Read by jemalloc, the program's allocator outside sanitizer builds. Blocks
// of 128 KiB and more (large documents and their replies) live in an arena
// of their own whose pages are handed back at once, so that what a burst of
// large replies took does not stay resident. Smaller ones are handed back
// within a second: at once, they cost a request a dozen system calls and
// the page faults after them.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:131072";
}

int main(int argc, char** argv)
{
    return tarvik::server::Server::main(argc, argv);
}
