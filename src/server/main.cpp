#include "server/Server.h"

int main(int argc, char** argv)
{
    return tarvik::server::Server::main(argc, argv);
}
