// The settings of light baking. Those a map is lit with are copied into its header as they change, so
// a saved map carries them.
#include "../core/command.h"
#include "lighting.h"
#include "mapfile.h"

VARF(lightprecision, 1, 32, 256, worldheader.lightprecision = lightprecision);
VARF(lighterror, 1, 8, 16, worldheader.lighterror = lighterror);
VARF(bumperror, 1, 3, 16, worldheader.bumperror = (unsigned char)bumperror);
VARF(lightlod, 0, 0, 10, worldheader.lightlod = lightlod);
VARF(worldlod, 0, 0, 1, worldheader.lodbyte = (unsigned char)worldlod);
VAR(mmskylight, 0, 1, 1);
VAR(blurlms, 0, 0, 2);
VAR(blurskylight, 0, 0, 2);
VAR(edgetolerance, 1, 4, 8);
VAR(adaptivesample, 0, 1, 1);
VARF(lightcachesize, 6, 8, 12, flushlightcache());
VAR(patchnormals, 0, 0, 1);

VARF(lerpangle, 0, 44, 180, worldheader.lerpangle = (unsigned char)lerpangle);
VAR(lerpsubdiv, 0, 2, 4);
VAR(lerpsubdivsize, 4, 4, 128);

// Quality 1 until a bake chooses.
int lightshadows = 1, lightaa = 3, lightmodelshadows = 0;
