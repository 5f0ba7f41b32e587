// Undo and redo records within a memory budget, and the copy buffers.
#include "edit.h"

copybuffer *localcopybuffer = nullptr;
editselection lastundoselection;
int undomegs = 5;

void captureundo() {}
void trimundolists(int budget) { (void)budget; }
