// Caustics under water.
#include "worldrender.h"

// Until the caustics frames exist the units carry nothing and the blend leaves the colour as it is.
void bindcausticunits(int firstunit, float *colour) {
    (void)firstunit;
    if (colour) colour[3] = 0;
}
