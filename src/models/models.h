// Models: the model table, map-model slots, drawing, and what collision and lighting read of them.
#ifndef KM_MODELS_H
#define KM_MODELS_H

#include "../core/geom.h"
#include "../world/mapmodel.h"

void freeallmodels();
extern int testanims, lightmodels;

#endif
