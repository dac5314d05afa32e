/*
 * Hands the command line to ServerMain and returns its exit status.
 */
#include "server/core/server.h"

int main(int argc, char** argv) { return bx::ServerMain(argc, argv); }
