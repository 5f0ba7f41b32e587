// The ten world edit operations and their script commands.
#include "edit.h"

int replaceoldtex = -1, lastappliedtex = 0, allfaces = 0;

void refreshchangedbox(const int o[3], const int s[3], int grid) {
    (void)o;
    (void)s;
    (void)grid;
}
void refreshchangedbox(const editselection &sel) { refreshchangedbox(sel.o, sel.s, sel.grid); }
