// Handlers of the messages that steer the match: map votes, and the privilege, spectator and demo
// requests, which are read and not passed on.
#include "../../net/net.h"
#include "modes.h"
#include "servercontrol.h"

// votemap, and mapswitch when the server asked for the next map.
static void mapvote(messagecontext &m, bool answer) {
    fpsserver &s = m.server;
    clientrecord *ci = m.ci;
    fixedstring map;
    readcleantext(m.p, map, true, MAXSTRLEN - 1);
    int mode = unpackint(m.p);
    if (answer && !s.awaitingnextmap) return;
    if (!ci->local && (mode < 0 || mode > MODE_LAST)) mode = 0;
    if (ci->state == CS_SPECTATOR && !ci->privilege) return;
    copystring(ci->mapvote, map);
    ci->modevote = mode;
    if (!map[0]) return;
    bool forced = ci->local || s.awaitingnextmap || (ci->privilege && s.mastermode >= 1);
    fixedstring text;
    if (!forced) {
        formatstr(text, "%s suggests %s on map %s (select map to vote)", s.displayname(ci), modename(mode), map);
        s.broadcasttext(text);
        s.tallymapvotes(false);
        return;
    }
    if (!ci->local && !s.awaitingnextmap) {
        formatstr(text, "%s forced %s on map %s", ci->privilege == PRIV_ADMIN ? "admin" : "master", modename(mode), map);
        s.broadcasttext(text);
    }
    sendformatted(-1, 1, "risi", msg::mapswitch, map, mode);
    s.switchmap(map, mode);
}

static void votemap(messagecontext &m) { mapvote(m, false); }
static void mapswitch(messagecontext &m) { mapvote(m, true); }

// Read and dropped: these requests carry privileges, passwords and demo requests, never for others.
static void readfixed(messagecontext &m) { skipfixed(m, m.type); }

static void readintandtext(messagecontext &m) {
    fixedstring text;
    unpackint(m.p);
    readcleantext(m.p, text, true, MAXSTRLEN - 1);
}

// Without the capture mode there are no bases: nothing is read.
static void baseroster(messagecontext &) {}

static const struct {
    int type;
    messagehandler handler;
} controlrows[] = {
    {msg::votemap, votemap},
    {msg::mapswitch, mapswitch},
    {msg::mastermodechange, readfixed},
    {msg::kickrequest, readfixed},
    {msg::banreset, readfixed},
    {msg::spectatorflag, readfixed},
    {msg::masterclaim, readintandtext},
    {msg::teamchange, readintandtext},
    {msg::masterapproval, readfixed},
    {msg::baseroster, baseroster},
    {msg::baseammo, readfixed},
    {msg::demolistrequest, readfixed},
    {msg::demorequest, readfixed},
    {msg::demorecordtoggle, readfixed},
    {msg::demostop, readfixed},
    {msg::democlear, readfixed},
};

messagehandler controlhandler(int type) {
    for (auto &row : controlrows)
        if (row.type == type) return row.handler;
    return nullptr;
}
