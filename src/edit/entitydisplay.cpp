// The edit-mode display of entities: their boxes, radius and direction guides and labels.
#include "edit.h"

void drawentityselection(const vec &ray, bool moving) {
    (void)ray;
    (void)moving;
}
