// Edit mode's cursor and selection display.
#include "edit.h"

// The cursor needs the cube tree to find what it points at.
void drawedithelpers() {}
