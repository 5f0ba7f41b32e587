// Map switching: the start of every match.
#include "../../net/net.h"
#include "modes.h"
#include "server.h"

// Starts a match by resetting the clock, the items and each client's score and queued events, then
// granting a spawn to the non-spectators in modes 0 to MODE_LAST. Items stay unknown until a
// client's list fills them.
void fpsserver::switchmap(const char *name, int mode) {
    awaitingnextmap = false;
    gametime = 0;
    gamemode = mode;
    minutesleft = isteammode(mode) ? 15 : 10;
    // A team mode gives 15 minutes, so this becomes 900000 ms.
    timelimit = minutesleft * 60000;
    intermissionend = 0;
    copystring(mapname, name);
    items.setsize(0);
    itemsunknown = true;
    departed.setsize(0);
    for (int i = 0; i < clients.length(); i++) bringtimeplayed(clients[i]);

    currentmode = nullptr;

    if (mode > 1 || (mode == 0 && anyremoteclients())) sendformatted(-1, 1, "ri2", msg::timeleft, minutesleft);

    for (int i = 0; i < clients.length(); i++) {
        clientrecord *ci = clients[i];
        ci->mapvote[0] = 0;
        // Spectators keep their state, which also keeps them out of the spawn grant below.
        if (ci->state != CS_SPECTATOR) ci->state = CS_DEAD;
        ci->lifesequence = 0;
        ci->maxhealth = 100;
        resetlife(ci);
        ci->frags = 0;
        ci->timeplayed = 0;
        ci->effectiveness = 0;
        ci->targets.setsize(0);
        ci->events.setsize(0);
        ci->lastevent = 0;
        ci->timesync = false;
        ci->rockets.reset();
        ci->grenades.reset();
        ci->timeplayedmark = tickmillis;
        if (mode >= 0 && mode <= MODE_LAST && ci->state != CS_SPECTATOR) grantspawn(ci);
    }
}
