/*
 * Hands the command line to run_encoder and returns its exit status.
 */
#include "cli.h"

int main(int argc, char** argv) { return quen::run_encoder(argc, argv); }
