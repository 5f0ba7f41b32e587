// The model manager.
#include "models.h"

#include "../core/engine.h"

// No model is loaded yet, so there is nothing to delete.
void freeallmodels() {}

VAR(testanims, 0, 0, 1);
VARP(lightmodels, 0, 1, 1);
