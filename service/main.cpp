/*
 * Passes the process entry straight on to the service host's `main`.
 */
#include "VekServiceHost.h"

int main(int argc, char** argv) { return Uvra::VekServiceHost::main(argc, argv); }
