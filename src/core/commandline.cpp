// The console's command line: editing, history and completion.
#include "engine.h"

// No completion lists exist yet.
void savecompletions(FILE *f) { (void)f; }
