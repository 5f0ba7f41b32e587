// The model manager.
#include "models.h"

// No model is loaded yet, so there is nothing to delete.
void freeallmodels() {}
