#include "../core/engine.h"

int main(int argc, char **argv) { return enginemain(argc, argv); }
