// Map files: the live header of the loaded map.
#include "mapfile.h"

worldfileheader worldheader;
