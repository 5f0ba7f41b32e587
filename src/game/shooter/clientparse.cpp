// The shooter client's reading of what the server sends on channel 1.
#include "shooter.h"

#include "../../core/engine.h"
#include "../../net/net.h"
#include "modes.h"

// Types only a client sends: from the server they mean the stream is not ours.
static bool clientonlymessage(int type) {
    static const int types[] = {2, 6, 7, 8, 13, 21, 23, 24, 25, 47, 48, 49, 50, 51, 54, 56, 62, 70, 72, 73, 75, 76, 77};
    for (int t : types)
        if (t == type) return true;
    return false;
}

// Types that act on the sender of a relay block and mean nothing without one.
static bool needssender(int type) {
    return type == msg::soundevent || type == msg::spawnconfirm || type == msg::gunswitch ||
           type == msg::tauntnotice || type == msg::pingreport;
}

void fpsclient::clientcom::readspawngrant(bytecursor &p) {
    int v[12];
    for (int &x : v) x = unpackint(p);
    fpsplayer *d = player1;
    d->velocity = d->fallvelocity = vec();
    d->lifesequence = v[0];
    d->health = v[1];
    d->maxhealth = v[2];
    d->armour = v[3];
    d->armourtype = v[4];
    // The gun indexes the ammunition: a number out of range would reach past it.
    d->gunselect = v[5] >= 0 && v[5] <= GUN_PISTOL ? v[5] : GUN_PISTOL;
    for (int g = 1; g <= GUN_PISTOL; g++) d->ammo[g] = v[5 + g];
    d->clientstate = CS_ALIVE;
    pickspawnpoint(d, -1);
    queuemessage(msg::spawnconfirm, "rii", d->lifesequence, d->gunselect);
}

void fpsclient::clientcom::readmessages(int cn, fpsplayer *d, bytecursor &p) {
    static char text[MESSAGESCRATCH];
    (void)cn;
    bool mapchanged = false;
    while (p.remaining() > 0) {
        int type = unpackint(p);
        switch (type) {
        case msg::serverhello: {
            int mycn = unpackint(p), protocol = unpackint(p), hasmap = unpackint(p);
            if (protocol != PROTOCOL_VERSION) {
                consoleprint("you are using a different game protocol (you: %d, server: %d)", PROTOCOL_VERSION, protocol);
                // Local play has no other server to go back to.
                if (remote) closeconnection(false, false);
                return;
            }
            player1->clientnum = mycn;
            if (!hasmap && (iscoopeditmode(owner.gamemode) || owner.mapname[0])) {
                // A local load renames the current map while it reads the request.
                fixedstring name;
                copystring(name, owner.mapname);
                requestmap(name);
            }
            break;
        }
        case msg::mapswitch: {
            unpacktext(text, p, sizeof(text));
            int mode = unpackint(p);
            applymapchange(text, mode);
            mapchanged = true;
            break;
        }
        case msg::spawngrant: readspawngrant(p); break;
        case msg::pingreply: {
            int sent = unpackint(p);
            player1->ping = (player1->ping * 5 + owner.lastmillis - sent) / 6;
            queuemessage(msg::pingreport, "i", player1->ping);
            break;
        }
        case msg::servertext:
            unpacktext(text, p, sizeof(text));
            consoleprint("%s", text);
            break;
        case msg::itemroster: {
            growarray<worldentity *> &ents = owner.ents.ents;
            if (mapchanged) {
                senditemroster = false;
                for (int i = 0; i < ents.length(); i++)
                    if (ents[i]) ents[i]->flags = 0;
            }
            for (int i = unpackint(p); i >= 0 && !p.overread; i = unpackint(p)) {
                unpackint(p);
                if (mapchanged && i < ents.length() && ents[i])
                    ents[i]->flags = 1;
            }
            break;
        }
        case msg::baseammo: unpackint(p); break; // the server's form carries the gun
        case msg::relayblock: {
            unpackint(p);
            int len = unpackvarint(p);
            if (len < 0) len = 0;
            if (len > p.remaining()) len = p.remaining();
            p.pos += len;
            break;
        }
        default: {
            int len = messagelength(type);
            if (len < 0 || clientonlymessage(type)) {
                netmsgerror("type");
                return;
            }
            if (needssender(type) && !d) return;
            // A counted or text form not read yet: nothing after it can be found.
            if (!len) return;
            for (int i = 1; i < len; i++) unpackint(p);
            break;
        }
        }
    }
}
