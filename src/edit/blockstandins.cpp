// Stand-ins for the block copies of undo until they are written: weak, so the real ones take their
// place, and doing nothing, so a copy buffer stays without a block.
#include "edit.h"

__attribute__((weak)) cubeblock *copyblockfromworld(const editselection &, int) { return nullptr; }
__attribute__((weak)) void freecubeblock(cubeblock *) {}
__attribute__((weak)) int *blockcubesizes(const editselection &) { return nullptr; }
__attribute__((weak)) void pasteblocktoworld(const undorecord &) {}
__attribute__((weak)) void freeundorecord(undorecord &) {}
__attribute__((weak)) void freecopybuffer(copybuffer *&holder) {
    delete holder;
    holder = nullptr;
}
