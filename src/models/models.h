// Models: the model table, map-model slots and drawing.
#ifndef KM_MODELS_H
#define KM_MODELS_H

void freeallmodels();
extern int testanims, lightmodels;

#endif
