// The server tick: the clocks, bans, the master announcement, the match clock and the map vote count.
#include "../../core/files.h"
#include "../../net/net.h"
#include "modes.h"
#include "server.h"

// Each tick moves the clocks first, because the later steps judge bans, minutes and the
// intermission by them. Crossing a minute boundary recomputes the minutes left; at zero the
// intermission is armed, and once it has run out the tick forces tallymapvotes to settle on a map
// or ask the clients for one. Unforced, the same count switches only on a majority.
enum { BANTIME = 4 * 3600000, INTERMISSIONTIME = 10000 };

void fpsserver::servertick(int tickclock, int totalclock) {
    elapsed = tickclock - tickmillis;
    gametime += elapsed;
    tickmillis = tickclock;
    totalmillis = totalclock;

    while (!bans.empty() && totalmillis - bans[0].time > BANTIME) bans.remove(0);

    if (masterchanged) {
        clientrecord *m = currentmaster >= 0 ? record(currentmaster) : nullptr;
        sendformatted(-1, 1, "ri3", msg::masterinfo, currentmaster, m ? m->privilege : 0);
        masterchanged = false;
    }

    if ((gamemode > 1 || (gamemode == 0 && anyremoteclients())) && gametime - elapsed > 0 &&
        gametime / 60000 != (gametime - elapsed) / 60000) {
        if (minutesleft > 0) {
            // Rounds up to whole minutes: with a timelimit of 600000 and gametime at 60010 this
            // gives 9, and 0 comes only once the limit is reached.
            minutesleft = gametime >= timelimit ? 0 : (timelimit - gametime + 59999) / 60000;
            sendformatted(-1, 1, "ri2", msg::timeleft, minutesleft);
            if (!minutesleft && currentmode) currentmode->onintermission();
        }
        // The zero test keeps a later minute boundary from pushing back an end that is already
        // set.
        if (!intermissionend && minutesleft <= 0) intermissionend = gametime + INTERMISSIONTIME;
    }

    if (intermissionend && intermissionend < gametime) {
        intermissionend = 0;
        tallymapvotes(true);
    }
}

void fpsserver::tallymapvotes(bool force) {
    struct votegroup {
        const char *map;
        int mode, count;
    };
    growarray<votegroup> groups;
    int voters = 0;
    for (int i = 0; i < clients.length(); i++) {
        clientrecord *ci = clients[i];
        if (ci->state == CS_SPECTATOR && !ci->privilege) continue;
        voters++;
        if (!ci->mapvote[0]) continue;
        votegroup *g = nullptr;
        for (int j = 0; j < groups.length() && !g; j++)
            if (groups[j].mode == ci->modevote && !strcmp(groups[j].map, ci->mapvote)) g = &groups[j];
        if (!g) g = &groups.add(votegroup{ci->mapvote, ci->modevote, 0});
        g->count++;
    }
    // Taken only after the last add, since growing the list may move its groups.
    votegroup *best = groups.empty() ? nullptr : &groups[0];
    for (int j = 1; j < groups.length(); j++)
        if (groups[j].count > best->count || (groups[j].count == best->count && (randomint() & 1)))
            best = &groups[j];
    // Clients who named no map still count as voters, so 4 voters need 3 equal votes, and 5 voters
    // also need 3.
    if (!force && (!best || best->count <= voters / 2)) return;
    if (!best || (force && best->count < 2)) {
        awaitingnextmap = true;
        if (!clients.empty()) sendformatted(-1, 1, "ri", msg::asknextmap);
        return;
    }
    broadcasttext(force ? "vote passed by default" : "vote passed by majority");
    // The vote text lives in a record that the switch clears.
    fixedstring map;
    copystring(map, best->map);
    int mode = best->mode;
    sendformatted(-1, 1, "risi", msg::mapswitch, map, mode);
    switchmap(map, mode);
}
