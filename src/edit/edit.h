// World editing: selections, edit operations and the world commands. Edit mode's state, the selection
// and new maps are world's (world/worldcommands.h); what edit draws on the HUD and the texture
// browser's refresh are declared where they are called (render/render.h, ui/ui.h).
#ifndef KM_EDIT_H
#define KM_EDIT_H

#include "../render/render.h"
#include "../ui/ui.h"
#include "../world/entitylinks.h"
#include "../world/worldcommands.h"

#endif
