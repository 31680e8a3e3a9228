// The stub servers of the network tests, compiled into this program as well: their sources
// belong to the test program's batches, which another target cannot share.
#include "network/loopback_servers.cpp"
#include "network/signin_stub_servers.cpp"
