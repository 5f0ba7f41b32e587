// Occlusion queries and the edit outline pass.
#include "render.h"

// No query pool exists before the world geometry does.
int usedquerycount() { return 0; }

void drawoutlines() {}
