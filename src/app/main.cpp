/*
 * Hands the process arguments to enginemain and returns its result.
 */
#include "app.h"

int main(int argc, char **argv) { return enginemain(argc, argv); }
